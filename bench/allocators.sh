# Sourced by bench/give-back: heap settings a build can be run under, each
# by name, for comparing the service's memory under each side by side.
# `allocator_wrapper NAME BINARY DIR` writes DIR/qorm-NAME, which runs
# BINARY with NAME's settings (the process keeps the wrapper's id), and
# prints its path; the wrapper works as any benchmark's QORM_BINARY or
# BASELINE_BINARY too. Debian's jemalloc and mimalloc are preloaded
# (libjemalloc2, libmimalloc2.0).
#   glibc-arena1        glibc with one arena
#   glibc-arena2        glibc with two arenas
#   jemalloc            jemalloc as it comes
#   jemalloc-purging    jemalloc purging freed pages from a background thread
#   jemalloc-purging-n4 the same with four arenas (the service's setting; it
#                       also asks for a purge after each large message)
#   jemalloc-at-once-n4 purging freed pages at once, four arenas
#   jemalloc-unmapping-n4 jemalloc-purging-n4 unmapping what it purges
#                       (retain:false) rather than keeping its address space
#   jemalloc-unmapping-at-once-n4 the same purging freed pages at once
#   mimalloc            mimalloc as it comes
#   mimalloc-purging    mimalloc decommitting freed pages and segments at once
allocator_names=(glibc-arena1 glibc-arena2 jemalloc jemalloc-purging jemalloc-purging-n4 jemalloc-at-once-n4
                 jemalloc-unmapping-n4 jemalloc-unmapping-at-once-n4 mimalloc mimalloc-purging)

allocator_library() {
  local path
  path=$(/sbin/ldconfig -p | awk -v want="$1" '$1 == want { print $NF; exit }')
  [ -n "$path" ] || { echo "allocators: $1 is missing (apt-get install ${2})" >&2; return 1; }
  echo "$path"
}

allocator_wrapper() {
  local name=$1 binary=$2 dir=$3 settings
  case "$name" in
    glibc-arena1) settings=(GLIBC_TUNABLES=glibc.malloc.arena_max=1) ;;
    glibc-arena2) settings=(GLIBC_TUNABLES=glibc.malloc.arena_max=2) ;;
    jemalloc) settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)") ;;
    jemalloc-purging)
      settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)"
                MALLOC_CONF=background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0) ;;
    jemalloc-purging-n4)
      settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)"
                MALLOC_CONF=background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4) ;;
    jemalloc-at-once-n4)
      settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)"
                MALLOC_CONF=background_thread:true,dirty_decay_ms:0,muzzy_decay_ms:0,narenas:4) ;;
    jemalloc-unmapping-n4)
      settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)"
                MALLOC_CONF=background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4,retain:false) ;;
    jemalloc-unmapping-at-once-n4)
      settings=("LD_PRELOAD=$(allocator_library libjemalloc.so.2 libjemalloc2)"
                MALLOC_CONF=background_thread:true,dirty_decay_ms:0,muzzy_decay_ms:0,narenas:4,retain:false) ;;
    mimalloc) settings=("LD_PRELOAD=$(allocator_library libmimalloc.so.2 libmimalloc2.0)") ;;
    mimalloc-purging)
      settings=("LD_PRELOAD=$(allocator_library libmimalloc.so.2 libmimalloc2.0)"
                MIMALLOC_PAGE_RESET=1 MIMALLOC_DECOMMIT_DELAY=0 MIMALLOC_SEGMENT_DECOMMIT_DELAY=0
                MIMALLOC_ABANDONED_PAGE_DECOMMIT=1) ;;
    *) echo "allocators: unknown setting '$name' (${allocator_names[*]})" >&2; return 1 ;;
  esac
  local wrapper=$dir/qorm-$name
  { printf '#!/bin/sh\nexec env'; printf ' %q' "${settings[@]}" "$binary"; printf ' "$@"\n'; } > "$wrapper"
  chmod +x "$wrapper"
  echo "$wrapper"
}
