# cmake -DSOURCE=PAGE -DOUTPUT=FILE -DVERSION=V -P page_version.cmake
# Copies a manual page with the source field of its .TH line (the fourth,
# shown in the page's footer) set to "ipcdemo V": the pages show the
# project's version without carrying it in their sources.
file(READ "${SOURCE}" page)
set(field "(\"[^\"\n]*\"|[^ \t\n\"]+)")
set(th "^(\\.TH[ \t]+${field}[ \t]+${field}[ \t]+${field}[ \t]+)${field}")
if(NOT page MATCHES "${th}")
    message(FATAL_ERROR "${SOURCE}: the first line is not .TH NAME SECTION DATE SOURCE")
endif()
string(REGEX REPLACE "${th}" "\\1\"ipcdemo ${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
