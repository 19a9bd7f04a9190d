#!/bin/sh
# Builds the library alone inside a minimal parent project (as
# add_subdirectory or FetchContent do) with the given build type, which may
# be empty, and runs the build check on it: hardening must not depend on the
# parent's choice.
# usage: check_build_type.sh CMAKE SOURCE WORK BUILD_TYPE READELF LIBC [cmake arguments...]
set -eu
cmake=$1 source=$2 work=$3 type=$4 readelf=$5 libc=$6
shift 6
rm -rf "$work"
mkdir -p "$work"
printf '%s\n' "cmake_minimum_required(VERSION 3.18)" "project(parent LANGUAGES C CXX)" \
    "add_subdirectory(\"$source\" qjlog)" > "$work/CMakeLists.txt"
"$cmake" -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE="$type" "$@" > "$work/build.log" 2>&1 &&
    "$cmake" --build "$work/build" --target qjlog >> "$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
echo "build type '$type', inside a parent project"
exec sh "$(dirname "$0")/check_build.sh" "$readelf" "$work/build/qjlog/src/libqjlog.so" "$libc"
