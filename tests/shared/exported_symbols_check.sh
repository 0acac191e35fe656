#!/bin/sh
# The library defines exactly the seven C functions in its dynamic symbol table, its SONAME
# carries the interface version, and it needs no spdlog (the program's logging library).
set -eu
library="$1"
expected="corvane_register_log_callback
corvane_service_create
corvane_service_destroy
corvane_service_get_version
corvane_service_set_serial_networking
corvane_service_start
corvane_service_stop"
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  printf 'exported symbols differ from the seven C functions:\n%s\n' "$actual"
  exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
case "$soname" in
  libcorvane-service-shared.so.[0-9]*) ;;
  *) echo "unversioned SONAME: '$soname'"; exit 1 ;;
esac
needed=$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}')
if printf '%s\n' "$needed" | grep -q spdlog; then
  printf 'the library needs spdlog:\n%s\n' "$needed"
  exit 1
fi
echo "seven symbols exported, SONAME $soname, no spdlog"
