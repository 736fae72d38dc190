# find_package(ipcdemo) gives the semaphore toolkit as ipcdemo::sema.
include("${CMAKE_CURRENT_LIST_DIR}/ipcdemoTargets.cmake")
