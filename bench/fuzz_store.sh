#!/bin/sh
# Long runs of the store-file fuzz target under libFuzzer: builds the project with clang-14,
# AddressSanitizer, UndefinedBehaviorSanitizer and coverage instrumentation in build/fuzz, seeds a
# corpus from the target's own seeds and the kept regression inputs, and runs for the given number
# of seconds (default 600). Needs the clang-14 and libclang-rt-14-dev packages.
#
#   bench/fuzz_store.sh [SECONDS] [JOBS]
set -eu
seconds=${1:-600}
jobs=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
corpus=${FUZZ_CORPUS:-$build/corpus}

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTALLO_LIBFUZZER=ON
fi
cmake --build "$build" --target store_fuzz store_fuzz_run
mkdir -p "$corpus"
"$build/tests/fuzz/store_fuzz_run" --write-seeds "$corpus"
cp "$root"/tests/fuzz/regressions/* "$corpus"/ 2>/dev/null || true
mkdir -p "$build/findings"
cd "$build/findings"
export WCE_DISPLAY=headless
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
parallel=""
if [ "$jobs" -gt 1 ]; then parallel="-jobs=$jobs -workers=$jobs"; fi
# shellcheck disable=SC2086
exec "$build/tests/fuzz/store_fuzz" -max_total_time="$seconds" -max_len=4096 $parallel \
  -print_final_stats=1 "$corpus"
