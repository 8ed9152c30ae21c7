#!/bin/sh
# Runs one share of a test program: run-shard.sh <index> <count> <program> [<mode> [<table>…]].
# Each share takes every count-th item, starting at index, in the program's order:
#   tags       every row of every test function (a function without rows counts as one item); the
#              rows are listed without initTestCase, so every _data function must stand on its own
#   functions  every test function
#   rows       the named tables read OV_TEST_SHARD and keep their share of rows themselves (for a
#              table whose rows are only known once the program has set something up); every other
#              function is an item
set -u
index=$1 count=$2 program=$3 mode=${4:-rows}
shift 3
[ $# -gt 0 ] && shift
tables=" $* "
unset OV_TEST_SHARD OV_TEST_SHARD_TABLES

# Listing ends the program without its clean-up: whatever it makes goes to a folder of its own,
# removed here.
list() {
    listing=$(mktemp -d "${TMPDIR:-/tmp}/shard.XXXXXX") || exit 1
    TMPDIR="$listing" "$program" "$1"
    status=$?
    rm -rf "$listing"
    return $status
}

# A program that cannot list what it has fails its share rather than pass it with nothing run.
case $mode in
tags)
    listed=$(list -datatags) || { echo "run-shard.sh: $program could not list its rows" >&2; exit 1; }
    # "<class> <function>" or "<class> <function> <tag>", a line each.
    items=$(printf '%s\n' "$listed" | awk -v i="$index" -v n="$count" '
        NF < 2 { next }
        { rest = substr($0, length($1) + length($2) + 3)
          item = rest == "" ? $2 : $2 ":" rest
          if ((k++ % n) == i) print item }')
    ;;
functions)
    listed=$(list -functions) || { echo "run-shard.sh: $program could not list its functions" >&2; exit 1; }
    items=$(printf '%s\n' "$listed" | sed -n 's/()$//p' | awk -v i="$index" -v n="$count" '(NR - 1) % n == i')
    ;;
rows)
    export OV_TEST_SHARD="$index/$count" OV_TEST_SHARD_TABLES="$*"
    listed=$(list -functions) || { echo "run-shard.sh: $program could not list its functions" >&2; exit 1; }
    items=$(printf '%s\n' "$listed" | sed -n 's/()$//p' | awk -v i="$index" -v n="$count" -v tables="$tables" '
        index(tables, " " $0 " ") { print; next }
        (k++ % n) == i')
    ;;
*)
    echo "run-shard.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
[ -n "$items" ] || exit 0
# One argument a line: a row's name may hold spaces.
set --
while IFS= read -r item; do
    set -- "$@" "$item"
done <<EOF
$items
EOF
exec "$program" "$@"
