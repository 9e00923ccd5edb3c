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
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/.." && pwd -P)
cache=$build/CMakeCache.txt
[ -f "$cache" ] || exit 0
home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
if [ -n "$home" ] && [ -d "$home" ] && [ "$(cd "$home" && pwd -P)" = "$source" ]; then
  exit 0
fi
echo "$build was configured for ${home:-another source folder}; configuring it afresh for $source." >&2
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
