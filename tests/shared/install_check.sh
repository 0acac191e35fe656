#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs a C host program against the
# installed library through its pkg-config file.
set -eu
build_dir="$1"
c_compiler="$2"
host_source="$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/corvane-vantor-service" || { echo "program not installed"; exit 1; }
pc=$(find "$scratch/prefix" -name corvane-service-shared.pc)
test -n "$pc" || { echo "pkg-config file not installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
flags=$(pkg-config --cflags --libs corvane-service-shared)
test "$(pkg-config --modversion corvane-service-shared)" = "3.4.14" || { echo "wrong version"; exit 1; }
# shellcheck disable=SC2086
"$c_compiler" -std=c11 -Wall -Wextra -pedantic -Werror -o "$scratch/host" "$host_source" $flags
libdir=$(pkg-config --variable=libdir corvane-service-shared)
LD_LIBRARY_PATH="$libdir" "$scratch/host"
