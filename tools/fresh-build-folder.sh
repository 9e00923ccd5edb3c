#!/usr/bin/env bash
# Usage: tools/fresh-build-folder.sh BUILD_FOLDER
#
# A build folder configured for another source folder (one copied with a
# built checkout, or left behind by a tree that moved) names that folder in
# its cache, its makefiles and the dependencies of its objects: building
# there would build, test and install the other tree. Such a folder is
# emptied here, so that the configure step that follows makes it afresh for
# this source folder (the one holding this script). A folder configured for
# this source folder, or not configured at all, is left as it is.
#
# Only a build of this project (the cache's CMAKE_PROJECT_NAME is the name
# this source folder's CMakeLists.txt gives) is ever emptied. A folder whose
# cache belongs to another project, or whose cache can not be read as one
# (no project name or no source folder in it), may hold the user's other
# work: it is refused with a message and a failing status, and nothing in it
# is removed.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/.." && pwd -P)
cache=$build/CMakeCache.txt
[ -e "$cache" ] || [ -L "$cache" ] || exit 0

refuse() {
  echo "Error: $build $1;" >&2
  echo "       nothing in it is removed. Choose another build folder (make build BUILD=folder)," >&2
  echo "       or empty this one yourself if nothing in it is needed." >&2
  exit 1
}

# A cache entry's value (NAME:TYPE=value), the first one when repeated.
cache_value() {
  sed -n "/^$1:[A-Za-z]*=/{s///;p;q;}" "$cache"
}

[ -f "$cache" ] && [ -r "$cache" ] || refuse "has a CMakeCache.txt that is not a readable file"
home=$(cache_value CMAKE_HOME_DIRECTORY)
if [ -n "$home" ] && [ -d "$home" ] && [ "$(cd "$home" && pwd -P)" = "$source" ]; then
  exit 0
fi

project=$(cache_value CMAKE_PROJECT_NAME)
[ -n "$project" ] || refuse "has a CMakeCache.txt that can not be read as a cache of a project (no project name in it)"
[ -n "$home" ] || refuse "has a CMakeCache.txt that can not be read as a cache of a project (no source folder in it)"
# The name of the first project() call, comments aside; the call may span
# lines.
own_project=$(sed 's/#.*//' "$source/CMakeLists.txt" | tr '\n' ' ' |
  grep -o -i '\bproject[[:space:]]*([[:space:]]*[^[:space:])]*' | head -n 1 | sed 's/^[^(]*([[:space:]]*//' || true)
[ -n "$own_project" ] || refuse "is configured for $home, and $source/CMakeLists.txt names no project to compare it with"
[ "$project" = "$own_project" ] || refuse "holds a build of the project $project (of $home), not of $own_project"

echo "$build was configured for $home; configuring it afresh for $source." >&2
real_build=$(cd "$build" && pwd -P)
case "$source/" in
  "$real_build"/*)
    # A build folder that holds the sources: only what the configure step
    # and the builds made goes.
    find "$real_build" -name CMakeFiles -type d -prune -exec rm -rf -- {} +
    rm -f -- "$cache"
    ;;
  *)
    find "$real_build" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +
    ;;
esac
