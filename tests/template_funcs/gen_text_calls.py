#!/usr/bin/env python3
"""Regenerates corpus/text_calls.jsonl: each case is one function call, rendered by the reference
program (tools/tmpl-ref) so its output or error is what ours must give.

    tests/template_funcs/gen_text_calls.py build-tools/tmpl-ref

Arguments are text unless written ("int", N) for an int constant, ("int64", N) for an int64 or
("dict", {...}) for a map[string]interface {} made by dict, ("list", [...]) for a []interface {}
made by list, ("uint32", N) for an int constant passed to a uint32 parameter.
Text arguments may carry raw bytes as lone surrogates (U+DC80..U+DCFF, Python's
surrogateescape); the JSON then holds them, and such outputs, as hex. Calls run with TZ=America/New_York, as the unit tests do. Tests read the JSON; they never run
the oracle.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

CASES = [
    # dates (fixed instants only)
    ("date", ["2006-01-02 15:04:05 MST", ("int", 0)]),
    ("date", ["Mon Jan _2 15:04:05 MST 2006", ("int64", 1700000000)]),
    ("dateInZone", ["2006-01-02 15:04:05.000 Z07:00", ("int", 1600000000), "Australia/Adelaide"]),
    ("dateInZone", ["3:04PM Monday", ("int64", 0), "Asia/Tokyo"]),
    ("dateInZone", ["2006-01-02 15:04 MST", ("int64", 4102444800), "America/Sao_Paulo"]),
    ("date_in_zone", ["Jan 2 2006 MST", ("int", 1000000000), "Etc/GMT+5"]),
    ("dateInZone", ["15:04 MST", ("int", 0), "Bad/Zone"]),
    ("htmlDate", [("int", 1234567890)]),
    ("htmlDateInZone", [("int", 1234567890), "Asia/Kathmandu"]),
    ("toDate", ["2006-01-02", "2024-02-29"]),
    ("toDate", ["2006-01-02", "2023-02-29"]),
    ("toDate", ["02/01/06 15:04", "31/12/99 23:59"]),
    ("toDate", ["2006-01-02T15:04:05.999999999Z07:00", "2022-05-06T07:08:09.000000001+02:00"]),
    ("toDate", ["Monday, 02-Jan-06 15:04:05 MST", "Friday, 05-Jul-24 10:00:00 PDT"]),
    ("toDate", ["2006-01-02 15:04:05 -07:00:00", "2022-01-01 00:00:00 -03:30:15"]),
    ("toDate", ["Jan 2, 2006 at 3:04pm (MST)", "Dec 25, 2021 at 9:30am (EST)"]),
    ("toDate", ["2006 __2", "2021  45"]),
    ("mustToDate", ["2006-01-02", "2021-13-01"]),
    ("mustToDate", ["2006-01-02", "21-01-01"]),
    ("mustToDate", ["15:04:05", "12:60:00"]),
    ("mustToDate", ["Jan 2", "Foo 2"]),
    ("mustToDate", ["2006-002", "2021-366"]),
    ("mustToDate", ["2006-01-02 002", "2021-03-01 059"]),
    ("mustToDate", ["2006-01-02 MST", "2021-01-01 ABCDEFG"]),
    ("mustToDate", ["2006-01-02 15:04:05.000", "2021-01-01 10:00:00.12"]),
    ("mustToDate", ["2006-01-02 15:04:05,999", "2021-01-01 10:00:00,123456"]),
    ("mustToDate", ["2006-01-02 MST", "2021-07-01 GMT+3"]),
    ("mustToDate", ["2006-01-02T15:04:05Z07:00", "2021-07-01T10:00:00+25:00"]),
    ("duration", ["3600"]),
    ("duration", ["-90"]),
    ("duration", ["1.5"]),
    ("duration", [("int64", 9223372036)]),
    ("duration", [("int64", 9223372037)]),
    ("durationRound", ["1h59m"]),
    ("durationRound", ["-3m10s"]),
    ("durationRound", ["800ms"]),
    ("durationRound", ["1000h"]),
    ("durationRound", ["nonsense"]),
    ("durationRound", [("int64", 86400000000001)]),
    # encodings and hashes
    ("b64enc", [""]),
    ("b64enc", ["\u00e9t\u00e9 \x00\x01"]),
    ("b64dec", ["w6l0w6k="]),
    ("b64dec", ["w6l0w6k"]),
    ("b64dec", ["\r\nw6l0\nw6k=\n"]),
    ("b32enc", ["\u00e9t\u00e9"]),
    ("b32dec", ["YOUXJQ5J"]),
    ("b32dec", ["MZXW6YQ="]),
    ("b32dec", ["MZXW6YQ"]),
    ("b32dec", ["MZXW\n6YQ="]),
    ("sha1sum", ["The quick brown fox jumps over the lazy dog"]),
    ("sha256sum", ["The quick brown fox jumps over the lazy dog"]),
    ("adler32sum", ["The quick brown fox jumps over the lazy dog"]),
    ("derivePassword", [("uint32", 1), "long", "password", "user", "example.com"]),
    ("derivePassword", [("uint32", 2), "maximum", "pw", "u", "s"]),
    ("derivePassword", [("uint32", 0), "pin", "", "", ""]),
    ("derivePassword", [("uint32", 4294967295), "basic", "a", "b", "c"]),
    ("derivePassword", [("uint32", 7), "medium", "\u00fcml\u00e4ut", "\u65e5\u672c", "site.example"]),
    ("derivePassword", [("uint32", 1), "short", "x", "y", "z"]),
    ("derivePassword", [("uint32", 1), "nope", "a", "b", "c"]),
    ("htpasswd", ["a:b", "x"]),
    ("genPrivateKey", ["x"]),
    ("genSelfSignedCert", ["x", ("list", ["1.2.3"]), ("list", []), ("int", 3)]),
    ("genSelfSignedCert", ["x", ("list", [("int", 5)]), ("list", []), ("int", 3)]),
    ("genSelfSignedCert", ["x", ("list", []), ("list", [("int", 5)]), ("int", 3)]),
    ("genSelfSignedCert", ["x", ("list", ["01.2.3.4"]), ("list", []), ("int", 3)]),
    ("genCAWithKey", ["x", ("int", 3), "junk"]),
    ("genCAWithKey", ["x", ("int", 3), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"]),
    ("genCAWithKey", ["x", ("int", 3), "-----BEGIN FOO PRIVATE KEY-----\nAAAA\n-----END FOO PRIVATE KEY-----\n"]),
    ("buildCustomCert", ["!!", ""]),
    ("buildCustomCert", ["YWJj", "!"]),
    ("buildCustomCert", ["YWJj", "YWJj"]),
    ("decryptAES", ["k", "YWJj"]),
    ("decryptAES", ["k", "!!"]),
    ("decryptAES", ["k", "AAAAAAAAAAAAAAAAAAAAAA=="]),
    ("decryptAES", ["k", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="]),
    ("decryptAES", ["k", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"]),
    ("decryptAES", ["k", ""]),
    ("encryptAES", ["k", ""]),
    # regular expressions
    ("regexMatch", ["^v\\d+\\.\\d+$", "v1.22"]),
    ("regexMatch", ["\\p{Greek}", "\u03b1"]),
    ("regexFindAll", ["[a-z]+", "ab1cd2ef", ("int", -1)]),
    ("regexFindAll", ["", "abc", ("int", -1)]),
    ("regexFindAll", ["a*", "baaab", ("int", -1)]),
    ("regexFind", ["(?m)^b.*$", "a\nbc\nd"]),
    ("regexReplaceAll", ["(?P<first>\\w+) (?P<last>\\w+)", "John Smith", "${last}, ${first}"]),
    ("regexReplaceAll", ["a|", "banana", "<$0>"]),
    ("regexReplaceAll", ["(\\w+)", "hi there", "$1$"]),
    ("regexReplaceAll", ["", "\u00e9a", "-"]),
    ("regexReplaceAllLiteral", ["\\s+", "a  b \t c", "$1"]),
    ("regexSplit", ["\\s*,\\s*", "a , b,c ,d", ("int", -1)]),
    ("regexSplit", ["z+", "abc", ("int", -1)]),
    ("regexSplit", ["", "abc", ("int", 2)]),
    ("regexQuoteMeta", ["Escaping $5 [a-z] {1,2} (x|y) \\d"]),
    ("mustRegexMatch", ["[[:alpha:]", "x"]),
    ("mustRegexMatch", ["(?P<>a)", "x"]),
    ("mustRegexMatch", ["(?P<a-b>a)", "x"]),
    ("mustRegexMatch", ["\\pX", "x"]),
    ("mustRegexMatch", ["a{2,1}", "x"]),
    ("mustRegexMatch", ["(?z)", "x"]),
    ("regexFind", ["a\x01(", "x"]),
    ("mustRegexMatch", ["\\C", "x"]),
    ("mustRegexMatch", ["[\\C]", "x"]),
    # invalid UTF-8 in the text: each bad byte reads as U+FFFD
    ("regexFindAll", [".", "a\udcffb", ("int", -1)]),
    ("regexFindAll", ["a.b", "a\udcffb\udce9\udca0", ("int", -1)]),
    ("regexMatch", ["^.$", "\udcff"]),
    ("regexReplaceAll", ["", "a\udcffb", "-"]),
    ("regexReplaceAll", ["(.)", "\udcff\udcfe", "<$1>"]),
    ("regexSplit", ["\ufffd", "x\udcffy\ufffdz", ("int", -1)]),
    ("regexFind", ["`(", "x"]),
    # semantic versions
    ("semver", ["1.2.3"]),
    ("semver", ["v2"]),
    ("semver", ["1.2.3-beta.1+build.5"]),
    ("semver", ["01.2.3"]),
    ("semver", ["1.2.3-"]),
    ("semver", ["1.2.3-alpha..1"]),
    ("semver", ["1.2.3-alpha.01"]),
    ("semver", ["1.2.3+meta..x"]),
    ("semver", [" 1.2.3"]),
    ("semver", [""]),
    ("semver", ["1.18446744073709551616"]),
    ("semverCompare", ["1.2 - 1.4.5", "1.4.5"]),
    ("semverCompare", ["1.2 - 1.4.5", "1.4.6"]),
    ("semverCompare", ["1.2.3 - 2.x || ^3.1", "3.9.0"]),
    ("semverCompare", ["<1.0 || >=2.0, <3.0", "2.5.0"]),
    ("semverCompare", ["~> 1.2", "1.9.0"]),
    ("semverCompare", ["=> 1.2, =< 1.3", "1.3.5"]),
    ("semverCompare", [">1.x", "2.0.0"]),
    ("semverCompare", ["1.2.x-beta", "1.2.9-beta.1"]),
    ("semverCompare", ["!=1.2.x", "1.3.0-alpha"]),
    ("semverCompare", [">= 1.2 <= 1.2.5", "1.2.4"]),
    ("semverCompare", [">=1.2.3 ||", "1.2.3"]),
    ("semverCompare", ["<>1", "1.0.0"]),
    ("semverCompare", [">=1.2.3.4", "1.2.3"]),
    ("semverCompare", ["^1.2", "not.a.version"]),
    ("semverCompare", ["1.2.3 - 1.x.x", "1.99.0"]),
    ("semverCompare", [">18446744073709551616", "1.0.0"]),
    # URLs
    ("urlParse", ["https://user:pa%20ss@Example.com:8443/a/b%2Fc?q=1&r=%20#frag%20x"]),
    ("urlParse", ["mailto:joe@example.com"]),
    ("urlParse", ["/just/a/path?x=1"]),
    ("urlParse", ["//host.only"]),
    ("urlParse", ["http://[::1]:80/p"]),
    ("urlParse", ["HTTP://h/%zz"]),
    ("urlParse", ["http://h/ space"]),
    ("urlParse", ["http://a b.com/"]),
    ("urlParse", ["1http://x"]),
    ("urlParse", [":foo"]),
    ("urlParse", ["http://h:port/"]),
    ("urlParse", ["http://[fe80::1%25en0]:8080/"]),
    ("urlParse", ["file:///etc/hosts"]),
    ("urlParse", ["http://x@y@z/"]),
    ("urlParse", ["?only=query#and-frag"]),
    ("urlParse", ["http://h/a b?c d#e f"]),
    ("urlParse", ["http://h/%41%42?%41#%41"]),
    ("urlParse", ["foo:bar/baz?x"]),
    ("urlParse", ["http://us%3Aer:p%40ss@h/"]),
    ("urlParse", ["http://h/\x7f"]),
    ("urlJoin", [("dict", {"scheme": "https", "host": "example.com:8443", "path": "/a b/c?d", "query": "x=1&y=%20",
                           "fragment": "frag ment!", "userinfo": "us er:p@ss"})]),
    ("urlJoin", [("dict", {"scheme": "https", "host": "example.com", "path": "/p", "userinfo": "us%20er:p%40ss"})]),
    ("urlJoin", [("dict", {"scheme": "mailto", "opaque": "joe@example.com"})]),
    ("urlJoin", [("dict", {"path": "a:b/c"})]),
    ("urlJoin", [("dict", {"host": "h", "path": "rel"})]),
    ("urlJoin", [("dict", {"scheme": "http", "host": "[::1]:80", "path": "/%41"})]),
    ("urlJoin", [("dict", {"userinfo": "a/b"})]),
    ("urlJoin", [("dict", {})]),
    ("urlJoin", [("dict", {"scheme": "http", "host": "h", "userinfo": "x\x01"})]),
    ("urlJoin", [("dict", {"scheme": ("int", 5)})]),
]

SEMVER_TABLE = [
    ("=2.0.0", "1.2.3"),
    ("=2.0.0", "2.0.0"),
    ("=2.0", "1.2.3"),
    ("=2.0", "2.0.0"),
    ("=2.0", "2.0.1"),
    ("4.1", "4.1.0"),
    ("!=4.1.0", "4.1.0"),
    ("!=4.1.0", "4.1.1"),
    ("!=4.1", "4.1.0"),
    ("!=4.1", "4.1.1"),
    ("!=4.1", "5.1.0-alpha.1"),
    ("!=4.1-alpha", "4.1.0"),
    ("!=4.1", "5.1.0"),
    ("<11", "0.1.0"),
    ("<11", "11.1.0"),
    ("<1.1", "0.1.0"),
    ("<1.1", "1.1.0"),
    ("<1.1", "1.1.1"),
    ("<=11", "1.2.3"),
    ("<=11", "12.2.3"),
    ("<=11", "11.2.3"),
    ("<=1.1", "1.2.3"),
    ("<=1.1", "0.1.0"),
    ("<=1.1", "1.1.0"),
    ("<=1.1", "1.1.1"),
    (">1.1", "4.1.0"),
    (">1.1", "1.1.0"),
    (">0", "0"),
    (">0", "1"),
    (">0", "0.0.1-alpha"),
    (">0.0", "0.0.1-alpha"),
    (">0-0", "0.0.1-alpha"),
    (">0.0-0", "0.0.1-alpha"),
    (">0", "0.0.0-alpha"),
    (">0-0", "0.0.0-alpha"),
    (">0.0.0-0", "0.0.0-alpha"),
    (">1.2.3-alpha.1", "1.2.3-alpha.2"),
    (">1.2.3-alpha.1", "1.3.3-alpha.2"),
    (">11", "11.1.0"),
    (">11.1", "11.1.0"),
    (">11.1", "11.1.1"),
    (">11.1", "11.2.1"),
    (">=11", "11.1.2"),
    (">=11.1", "11.1.2"),
    (">=11.1", "11.0.2"),
    (">=1.1", "4.1.0"),
    (">=1.1", "1.1.0"),
    (">=1.1", "0.0.9"),
    (">=0", "0.0.1-alpha"),
    (">=0.0", "0.0.1-alpha"),
    (">=0-0", "0.0.1-alpha"),
    (">=0.0-0", "0.0.1-alpha"),
    (">=0", "0.0.0-alpha"),
    (">=0-0", "0.0.0-alpha"),
    (">=0.0.0-0", "0.0.0-alpha"),
    (">=0.0.0-0", "1.2.3"),
    (">=0.0.0-0", "3.4.5-beta.1"),
    ("<0", "0.0.0-alpha"),
    ("<0-z", "0.0.0-alpha"),
    (">=0", "0"),
    ("=0", "1"),
    ("*", "1"),
    ("*", "4.5.6"),
    ("*", "1.2.3-alpha.1"),
    ("*-0", "1.2.3-alpha.1"),
    ("2.*", "1"),
    ("2.*", "3.4.5"),
    ("2.*", "2.1.1"),
    ("2.1.*", "2.1.1"),
    ("2.1.*", "2.2.1"),
    ("", "1"),
    ("", "4.5.6"),
    ("", "1.2.3-alpha.1"),
    ("2", "1"),
    ("2", "3.4.5"),
    ("2", "2.1.1"),
    ("2.1", "2.1.1"),
    ("2.1", "2.2.1"),
    ("~1.2.3", "1.2.4"),
    ("~1.2.3", "1.3.4"),
    ("~1.2", "1.2.4"),
    ("~1.2", "1.3.4"),
    ("~1", "1.2.4"),
    ("~1", "2.3.4"),
    ("~0.2.3", "0.2.5"),
    ("~0.2.3", "0.3.5"),
    ("~1.2.3-beta.2", "1.2.3-beta.4"),
    ("~1.2.3-beta.2", "1.2.4-beta.2"),
    ("~1.2.3-beta.2", "1.3.4-beta.2"),
    ("^1.2.3", "1.8.9"),
    ("^1.2.3", "2.8.9"),
    ("^1.2.3", "1.2.1"),
    ("^1.1.0", "2.1.0"),
    ("^1.2.0", "2.2.1"),
    ("^1.2.0", "1.2.1-alpha.1"),
    ("^1.2.0-alpha.0", "1.2.1-alpha.1"),
    ("^1.2.0-alpha.0", "1.2.1-alpha.0"),
    ("^1.2.0-alpha.2", "1.2.0-alpha.1"),
    ("^1.2", "1.8.9"),
    ("^1.2", "2.8.9"),
    ("^1", "1.8.9"),
    ("^1", "2.8.9"),
    ("^0.2.3", "0.2.5"),
    ("^0.2.3", "0.5.6"),
    ("^0.2", "0.2.5"),
    ("^0.2", "0.5.6"),
    ("^0.0.3", "0.0.3"),
    ("^0.0.3", "0.0.4"),
    ("^0.0", "0.0.3"),
    ("^0.0", "0.1.4"),
    ("^0.0", "1.0.4"),
    ("^0", "0.2.3"),
    ("^0", "1.1.4"),
    ("^0.2.3-beta.2", "0.2.3-beta.4"),
    ("^0.2.3-beta.2", "0.2.4-beta.2"),
    ("^0.2.3-beta.2", "0.3.4-beta.2"),
    ("^0.2.3-beta.2", "0.2.3-beta.2"),
    ("*", "1.2.3"),
    ("~0.0.0", "1.2.3"),
    ("0.x.x", "1.2.3"),
    ("0.0.x", "1.2.3"),
    ("0.0.0", "1.2.3"),
    ("^0.0.0", "1.2.3"),
    ("= 2.0", "1.2.3"),
    ("= 2.0", "2.0.0"),
    ("4.1.x", "4.1.3"),
    ("1.x", "1.4"),
    ("!=4.1-alpha", "4.1.0-alpha"),
    ("!=4.1-alpha", "4.1.1-alpha"),
    ("!=4.x", "5.1.0"),
    ("!=4.x", "4.1.0"),
    ("!=4.1.x", "4.2.0"),
    ("!=4.2.x", "4.2.3"),
    ("<1.x", "1.1.1"),
    ("<1.x", "0.1.1"),
    ("<1.x", "2.0.0"),
    ("<1.1.x", "1.2.1"),
    ("<1.1.x", "1.1.500"),
    ("<1.1.x", "1.0.500"),
    ("<1.2.x", "1.1.1"),
    (">=1.1", "4.1.0-beta"),
    ("<=1.1", "0.1.0-alpha"),
    ("<=1.1-a", "0.1.0-alpha"),
    ("<=1.x", "1.1.0"),
    ("<=2.x", "3.0.0"),
    ("<=1.1.x", "1.2.500"),
    ("<=4.5", "3.4.0"),
    ("<=4.5", "3.7.0"),
    ("<=4.5", "4.6.3"),
    (">1.1, <2", "1.1.1"),
    (">1.1, <2", "1.2.1"),
    (">1.1, <3", "4.3.2"),
    (">=1.1, <2, !=1.2.3", "1.2.3"),
    (">1.1 <2", "1.1.1"),
    (">1.1 <2", "1.2.1"),
    (">1.1    <3", "4.3.2"),
    (">=1.1    <2    !=1.2.3", "1.2.3"),
    (">=1.1, <2, !=1.2.3 || > 3", "4.1.2"),
    (">=1.1, <2, !=1.2.3 || > 3", "3.1.2"),
    (">=1.1, <2, !=1.2.3 || >= 3", "3.0.0"),
    (">=1.1, <2, !=1.2.3 || > 3", "3.0.0"),
    (">=1.1, <2, !=1.2.3 || > 3", "1.2.3"),
    (">=1.1 <2 !=1.2.3", "1.2.3"),
    (">=1.1 <2 !=1.2.3 || > 3", "4.1.2"),
    (">=1.1 <2 !=1.2.3 || > 3", "3.1.2"),
    (">=1.1 <2 !=1.2.3 || >= 3", "3.0.0"),
    (">=1.1 <2 !=1.2.3 || > 3", "3.0.0"),
    (">=1.1 <2 !=1.2.3 || > 3", "1.2.3"),
    ("> 1.1, <     2", "1.1.1"),
    (">   1.1, <2", "1.2.1"),
    (">1.1, <  3", "4.3.2"),
    (">= 1.1, <     2, !=1.2.3", "1.2.3"),
    ("> 1.1 < 2", "1.1.1"),
    (">1.1 < 2", "1.2.1"),
    ("> 1.1    <3", "4.3.2"),
    (">=1.1    < 2    != 1.2.3", "1.2.3"),
    (">= 1.1, <2, !=1.2.3 || > 3", "4.1.2"),
    (">= 1.1, <2, != 1.2.3 || > 3", "3.1.2"),
    (">= 1.1, <2, != 1.2.3 || >= 3", "3.0.0"),
    (">= 1.1, <2, !=1.2.3 || > 3", "3.0.0"),
    (">= 1.1, <2, !=1.2.3 || > 3", "1.2.3"),
    (">= 1.1 <2 != 1.2.3", "1.2.3"),
    (">= 1.1 <2 != 1.2.3 || > 3", "4.1.2"),
    (">= 1.1 <2 != 1.2.3 || > 3", "3.1.2"),
    (">= 1.1 <2 != 1.2.3 || >= 3", "3.0.0"),
    (">= 1.1 < 2 !=1.2.3 || > 3", "3.0.0"),
    (">=1.1 < 2 !=1.2.3 || > 3", "1.2.3"),
    ("1.1 - 2", "1.1.1"),
    ("1.5.0 - 4.5", "3.7.0"),
    ("1.1-3", "4.3.2"),
    ("^1.1", "1.1.1"),
    ("^1.1", "4.3.2"),
    ("^1.x", "1.1.1"),
    ("^2.x", "1.1.1"),
    ("^1.x", "2.1.1"),
    ("^1.x", "1.1.1-beta1"),
    ("^1.1.2-alpha", "1.2.1-beta1"),
    ("^1.2.x-alpha", "1.1.1-beta1"),
    ("^0.0.1", "0.0.1"),
    ("^0.0.1", "0.3.1"),
    ("~*", "2.1.1"),
    ("~1", "2.1.1"),
    ("~1", "1.3.5"),
    ("~1", "1.4"),
    ("~1.x", "2.1.1"),
    ("~1.x", "1.3.5"),
    ("~1.x", "1.4"),
    ("~1.1", "1.1.1"),
    ("~1.1", "1.1.1-alpha"),
    ("~1.1-alpha", "1.1.1-beta"),
    ("~1.1.1-beta", "1.1.1-alpha"),
    ("~1.1.1-beta", "1.1.1"),
    ("~1.2.3", "1.2.5"),
    ("~1.2.3", "1.2.2"),
    ("~1.2.3", "1.3.2"),
    ("~1.1", "1.2.3"),
    ("~1.3", "2.4.5"),
]


def raw(text):
    """The bytes a text stands for: lone surrogates U+DC80..U+DCFF are single raw bytes."""
    return text.encode("utf-8", "surrogateescape")


def has_raw(text):
    return any(0xDC80 <= ord(c) <= 0xDCFF for c in text)


def go_string(text):
    out = '"'
    for b in raw(text).decode("latin-1") if has_raw(text) else text:
        if has_raw(text):
            c = ord(b)
            out += b if 0x20 <= c < 0x7F and b not in '"\\' else ("\\" + b if b in '"\\' else "\\x%02x" % c)
        else:
            out += json.dumps(b)[1:-1]
    return out + '"'


def literal(arg):
    if isinstance(arg, tuple):
        kind, n = arg
        if kind == "list":
            return "(list %s)" % " ".join(literal(v) for v in n)
        if kind == "uint32":
            return str(n)
        if kind == "dict":
            return "(dict %s)" % " ".join("%s %s" % (json.dumps(k), literal(v)) for k, v in n.items())
        return str(n) if kind == "int" else "(int64 %d)" % n
    return go_string(arg)


def run(oracle, name, args):
    text = "{{ %s %s }}" % (name, " ".join(literal(a) for a in args))
    with tempfile.TemporaryDirectory() as d:
        for f in ("c.yaml", "s.yaml"):
            with open(os.path.join(d, f), "w") as fh:
                fh.write("{}\n")
        env = dict(os.environ, TZ="America/New_York")
        p = subprocess.run([oracle, os.path.join(d, "c.yaml"), os.path.join(d, "s.yaml")], input=text.encode(),
                           capture_output=True, env=env)
    if p.returncode == 0:
        if has_raw(p.stdout.decode("utf-8", "surrogateescape")):
            return {"want_hex": p.stdout.hex()}
        return {"want": p.stdout.decode("utf-8", "surrogateescape")}
    err = p.stderr.decode("utf-8", "surrogateescape").rstrip("\n")
    m = re.search(r"error calling %s: (.*)$" % re.escape(name), err, re.S)
    return {"error": m.group(1) if m else err}


def encode(arg):
    if isinstance(arg, str) and has_raw(arg):
        return {"hex": raw(arg).hex()}
    if isinstance(arg, tuple):
        if arg[0] == "dict":
            return {"dict": {k: encode(v) for k, v in arg[1].items()}}
        if arg[0] == "list":
            return {"list": [encode(v) for v in arg[1]]}
        return {arg[0]: arg[1]}
    return arg


# Material made by the oracle that ours must read: keys, a CA, an AES text, a bcrypt hash.
ARTIFACTS = {
    "ecdsa_key": '{{ genPrivateKey "ecdsa" }}',
    "ed25519_key": '{{ genPrivateKey "ed25519" }}',
    "rsa_key": '{{ genPrivateKey "rsa" }}',
    "dsa_key": '{{ genPrivateKey "dsa" }}',
    "ca_cert": '{{ $ca := genCA "Oracle CA" 3650 }}{{ $ca.Cert }}\n--SPLIT--\n{{ $ca.Key }}',
    "aes_text": '{{ encryptAES "secret" "hello world, longer than a block" }}',
    "aes_long_password": '{{ encryptAES "0123456789abcdef0123456789abcdefXYZ" "x" }}',
    "bcrypt_hash": '{{ bcrypt "correct horse battery staple" }}',
    "bcrypt_long_hash": '{{ bcrypt "%s" }}' % ("p" * 80),
}


def render(oracle, text):
    with tempfile.TemporaryDirectory() as d:
        for f in ("c.yaml", "s.yaml"):
            with open(os.path.join(d, f), "w") as fh:
                fh.write("{}\n")
        p = subprocess.run([oracle, os.path.join(d, "c.yaml"), os.path.join(d, "s.yaml")], input=text.encode(),
                           capture_output=True, check=True)
    return p.stdout.decode()


def main():
    oracle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build-tools", "tmpl-ref")
    out_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "text_calls.jsonl")
    with open(out_path, "w") as out:
        for name, args in CASES + [("semverCompare", list(c)) for c in SEMVER_TABLE]:
            row = {"f": name, "args": [encode(a) for a in args]}
            row.update(run(oracle, name, args))
            out.write(json.dumps(row, ensure_ascii=False) + "\n")
    artifacts = {}
    for key, text in ARTIFACTS.items():
        artifacts[key] = render(oracle, text)
    ca_cert, ca_key = artifacts.pop("ca_cert").split("\n--SPLIT--\n")
    artifacts["ca_cert"], artifacts["ca_key"] = ca_cert, ca_key
    with open(os.path.join(os.path.dirname(out_path), "oracle_crypto.json"), "w") as out:
        json.dump(artifacts, out, indent=1, sort_keys=True)
        out.write("\n")


if __name__ == "__main__":
    main()
