#!/usr/bin/env bash
# The read-rules table guards the reader against a gSOAP that reads
# differently from the one it was written against: with a stand-in for such
# a gSOAP preloaded (gsoap_variant.cpp), tracefile_test must fail, and in the
# rows that show the rule that changed.
#   guard_test.sh TRACEFILE_TEST VARIANT_LIBRARY
set -uo pipefail
test=${1:?tracefile_test}
variant=${2:?the variant library}
status=0
# The read-rules table and the fixture files.
rules='*ReadRules.*:*FixtureFiles.*'
# Each variant and a row of the table that shows its rule.
for pair in minus-zero:MinusZeroIsZeroAndAMinusBeforeOneIsAFault prefixed-names:PrefixesAndNamespacesIgnored; do
  name=${pair%%:*} row=${pair#*:}
  # A sanitizer runtime wants to come first among the libraries; the stand-in
  # carries no instrumentation, so that order does not matter here.
  out=$(ZELVSC_GSOAP_VARIANT=$name LD_PRELOAD=$variant ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
        "$test" --gtest_brief=1 --gtest_filter="$rules" 2>&1)
  rc=$?
  if [[ $rc -eq 0 ]]; then
    echo "FAIL: tracefile_test passes under the gSOAP variant '$name'" >&2; status=1
  elif ! grep -q "FAILED.*/$row" <<<"$out"; then
    echo "FAIL: under the gSOAP variant '$name' the row $row did not fail:" >&2
    grep FAILED <<<"$out" >&2; status=1
  else
    echo "variant '$name': $(grep -c '^\[  FAILED  \].*(' <<<"$out") rows fail, $row among them"
  fi
done
# Without a variant the stand-in changes nothing.
if ! LD_PRELOAD=$variant ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "$test" --gtest_brief=1 --gtest_filter="$rules" \
     >/dev/null 2>&1; then
  echo "FAIL: tracefile_test fails with the stand-in preloaded but no variant chosen" >&2; status=1
fi
exit $status
