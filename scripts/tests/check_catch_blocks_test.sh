#!/usr/bin/env bash
# check-catch-blocks on a small planted tree: the empty blocks are named with
# their lines, the blocks that do something (or only look empty inside a
# string or a test) are not.
set -euo pipefail
check="$(dirname "$0")/../check-catch-blocks"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/server/engine/tests" "$tree/script"

cat > "$tree/server/engine/clean.cpp" <<'CPP'
void A() {
    try {
        Step();
    } catch (...) {
        TraceCaughtException("CA::A", "the step failed");
    }
    const char* text = "catch (...) {}"; // a string is no block
    try { Step(); } catch (const std::exception&) {}
}
CPP
# Tests may catch to prove that something throws.
printf 'void T() { try { F(); } catch (...) {} }\n' > "$tree/server/engine/tests/t.cpp"

printf 'int Ok() { return 1; }\n' > "$tree/script/ok.h"
if ! out="$("$check" "$tree/server" "$tree/script" 2>&1)"; then
    echo "a clean tree was refused: $out"
    exit 1
fi

cat > "$tree/script/planted.cpp" <<'CPP'
void B() {
    try {
        Step();
    } catch (...) {
    }
    try { Step(); } catch(...){}
    try {
        Step();
    } catch ( ... ) {
        // only a comment: the fault still vanishes
    }
}
CPP
if out="$("$check" "$tree/server" "$tree/script" 2>&1)"; then
    echo "the planted empty blocks were not found"
    exit 1
fi
expected="$tree/script/planted.cpp:4
$tree/script/planted.cpp:6
$tree/script/planted.cpp:9"
found="$(sed -n 's/^\(.*:[0-9][0-9]*\): catch.*/\1/p' <<<"$out")"
if [ "$found" != "$expected" ]; then
    printf 'wrong places:\n%s\nexpected:\n%s\n' "$found" "$expected"
    exit 1
fi
echo "check-catch-blocks: planted blocks found, clean tree accepted"
