#!/usr/bin/env bash
# build_commit.sh SOURCE_DIR OUT [GIT]   (absolute paths)
# Writes OUT, the commit the sources are at (12 hexadecimal digits, or
# no-git-checkout). Run on every build, so it starts nothing but git; OUT is
# rewritten only when the commit changes, so that the stamp made from it
# (BuildStamp.cmake) and the link after it wait for a new one.
set -eu
src=$1 out=$2 git=${3:-}

commit=no-git-checkout
if [ -n "$git" ] && answer=$("$git" -C "$src" rev-parse --show-toplevel HEAD 2>/dev/null); then
  top=${answer%%$'\n'*} head=${answer#*$'\n'}
  # Sources unpacked inside some other repository are not its checkout.
  cd -P "$top" && top=$PWD && cd -P "$src" && src=$PWD
  if [ "$top" = "$src" ] && [[ $head =~ ^[0-9a-f]+$ ]]; then
    commit=${head:0:12}
  fi
fi

old=
[ -f "$out" ] && read -r old < "$out"
if [ "$old" != "$commit" ]; then
  echo "$commit" > "$out.tmp"
  mv "$out.tmp" "$out"
fi
