#!/usr/bin/env bash
# Run by ctest after the tests (CTestCustom.cmake): each test it skipped
# and why, from the JUnit file the test preset writes, so that the README's
# test command says so and not only ctest -V. ctest removes the file
# before the tests, so a run that writes none (a plain ctest) says nothing.
# usage: skipped.sh JUNIT_FILE
junit=$1
[[ -f $junit ]] || exit 0
# A skipped GoogleTest case gives its reason between "FILE:LINE: Skipped"
# and "[  SKIPPED ]"; a script skipped by its exit status, in its last line.
awk '
    function unxml(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
        return s
    }
    /^[ \t]*<testcase / {
        match($0, /name="[^"]*"/)
        name = unxml(substr($0, RSTART + 6, RLENGTH - 7))
        skipped = out = reason = gtest = 0; why = last = ""
    }
    /^[ \t]*<skipped message="/ { skipped = 1 }
    /<\/testcase>/ && skipped {
        if (!gtest) { why = last; sub(/^SKIP: /, "", why) }
        list[++n] = "  " name ": " (why == "" ? "(no reason given)" : why)
    }
    {
        line = $0
        if (sub(/^[ \t]*<system-out>/, "", line)) out = 1
        if (!out) next
        if (sub(/<\/system-out>$/, "", line)) out = 0
        line = unxml(line)
        if (reason) {
            if (line ~ /^\[  SKIPPED \]/) reason = 0
            else if (line != "") why = why (why == "" ? "" : " ") line
        } else if (line ~ /: Skipped$/) {
            reason = gtest = 1
        } else if (line != "") {
            last = line
        }
    }
    END {
        if (n == 0) { print "No test was skipped."; exit }
        print n == 1 ? "1 test was skipped:" : n " tests were skipped:"
        for (i = 1; i <= n; i++) print list[i]
    }' "$junit" || true
