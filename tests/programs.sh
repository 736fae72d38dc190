# Sourced by the install and package tests, with src set to the sources:
# programs gets the five we know and one for each command page that stands
# beside a source, so that a program left out of the install shows.
programs=(shminit shmpeek bumprace bumplock splitpane)
shopt -s nullglob
for page in "$src"/zone/*.1 "$src"/zone/*/*.1 "$src"/panes/*.1 "$src"/ipcdemo/*.1; do
    name=$(basename "$page" .1)
    [[ " ${programs[*]} " == *" $name "* ]] || programs+=("$name")
done
shopt -u nullglob
