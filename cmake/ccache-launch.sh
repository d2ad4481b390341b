#!/bin/sh
# Compiler launcher: runs ccache with the compile line it is given.
#
# A precompiled header is looked up by the exact bytes of every header it holds (depend mode):
# the preprocessor's key drops comments, so a header changed only there would get a .gch
# recorded from the old text, and GCC, which tells the headers in a .gch apart by their bytes,
# would read the new one again beside it ("redefinition of class"). Depend mode hands the
# compiler the line as given, so paths below the base folder are made relative here, as ccache
# does in its other modes: the .gch then names no folder and a clone elsewhere may share it.
for arg in "$@"; do
  case $arg in
    *.gch) pch=1; break ;;
  esac
done
if [ -n "$pch" ] && [ -n "$CCACHE_BASEDIR" ]; then
  CCACHE_DEPEND=1
  export CCACHE_DEPEND
  base=${CCACHE_BASEDIR%/}
  rel=$(realpath -m --relative-to=. "$base") || exit 1
  n=$#
  while [ "$n" -gt 0 ]; do
    arg=$1
    shift
    n=$((n - 1))
    case $arg in
      "$base"/*) arg=$rel/${arg#"$base"/} ;;
      -I"$base"/*) arg=-I$rel/${arg#-I"$base"/} ;;
    esac
    set -- "$@" "$arg"
  done
fi
exec "$@"
