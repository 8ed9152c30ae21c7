#!/bin/sh
# Runs one share of a test program: run-shard.sh <index> <count> <program>. The program's own long
# tables read OV_TEST_SHARD and keep their share of rows; with "functions" as a fourth argument, the
# program's test functions are shared out instead, every count-th from index.
set -u
index=$1 count=$2 program=$3 mode=${4:-rows}
export OV_TEST_SHARD="$index/$count"
if [ "$mode" != functions ]; then
    exec "$program"
fi
# Listing the functions ends the program without its clean-up: whatever it makes goes to a folder
# of its own, removed here.
listing=$(mktemp -d "${TMPDIR:-/tmp}/shard.XXXXXX") || exit 1
functions=$(TMPDIR="$listing" "$program" -functions | sed -n 's/()$//p' | awk -v i="$index" -v n="$count" '(NR - 1) % n == i')
rm -rf "$listing"
[ -n "$functions" ] || exit 0
# Function names are identifiers: splitting on white space is safe.
# shellcheck disable=SC2086
exec "$program" $functions
