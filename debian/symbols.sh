#!/bin/sh
# Prints the symbols file of the library staged in PACKAGE_DIR: every
# exported name with its version node, each with the first version that
# shipped its node. A node not listed below is new in VERSION, the version
# being built; list it here once that version is released, so that later
# builds keep asking only for the version that brought it.
set -eu
dir=$1
version=$2
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
dpkg-gensymbols -q -p"$(basename "$dir")" -P"$dir" -v"$version" -I/dev/null -O"$tmp" >/dev/null
awk -v version="$version" '
    BEGIN { first["UIPACK_1"] = "1.2.2.5" }
    NR == 1 { print; print "* Build-Depends-Package: libuipack-dev"; next }
    /^ / {
      split($1, s, "@")
      node = s[2]
      if (node == "") { print "symbol without a version node: " $1 > "/dev/stderr"; exit 1 }
      print " " $1 " " (node in first ? first[node] : version)
      next
    }
    { print }' "$tmp"
