#!/bin/sh
# Runs a command where /proc is an empty file system: in a mount namespace
# of its own, with a tmpfs mounted over /proc, as in a container without
# one. That needs root, or user namespaces; elsewhere it exits 77, which
# ctest counts as skipped.
for opts in -m -rm; do
  if unshare $opts sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
    exec unshare $opts sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"
  fi
done
echo "skip: no mount namespace of its own here (neither root nor user namespaces)"
exit 77
