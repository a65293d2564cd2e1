/*
 * Pins down how a {start:end} template becomes a list of names and how a chromosome name becomes a
 * number, down to the printed error text. Accepted input is compared in process with the expected
 * result. Rejected input ends the program, so those tables run each call in an EXPECT_EXIT child
 * and demand exit code 1 as well as the message. Several limits are held from both sides, with the
 * last accepted value in one test and the first rejected one in another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExactText.hpp"
#include "StringUtils.hpp"

using StringUtils::bcfNameToChrom;
using StringUtils::expandRangeTemplate;
using StringUtils::expandRangeTemplates;
// Expected lists with commas stand in parentheses inside the macros, because the preprocessor
// would split Names{"a", "b"} into two arguments.
typedef std::vector<std::string> Names;

TEST(RangeTemplate, DelimiterHelpers) {
  EXPECT_EQ(StringUtils::RANGE_DELIMS, "{:}");
  // Only the delimiters are kept, in order, so a template with a single range reduces to exactly
  // "{:}" and a second pair of braces shows up as extra characters.
  EXPECT_EQ(StringUtils::findDelimiters("a{1}{2:3}", "{:}"), "{}{:}");
  EXPECT_EQ(StringUtils::findDelimiters("plain", "{:}"), "");
  // A run of delimiters separates like a single one and empty tokens are dropped, also at either
  // end.
  EXPECT_EQ(StringUtils::tokenizeMultipleDelimiters("{{a::bc}d", "{:}"), (Names{"a", "bc", "d"}));
  EXPECT_EQ(StringUtils::tokenizeMultipleDelimiters("\tSNP  CHR\t\tBP ", " \t"), (Names{"SNP", "CHR", "BP"}));
  EXPECT_EQ(StringUtils::tokenizeMultipleDelimiters("{:}:{", "{:}"), Names{});
  EXPECT_EQ(StringUtils::tokenizeMultipleDelimiters("", "{:}"), Names{});
}

// Both bounds are included, and a template without delimiters comes back as its own single name,
// even when empty. An end just one below the start, as in {5:4}, is an empty range; {5:3} is an
// error, see BadRange.
TEST(RangeTemplate, Expands) {
  struct Case {
    std::string tmpl;
    Names names;
  } cases[] = {
      {"chr{1:3}.txt", {"chr1.txt", "chr2.txt", "chr3.txt"}},
      {"{8:10}", {"8", "9", "10"}},
      {"data/chr7.bcf", {"data/chr7.bcf"}},
      {"", {""}},
      {"{5:4}", {}},
      {"x{3:3}", {"x3"}},
      {"x{-2:1}", {"x-2", "x-1", "x0", "x1"}},
      // Numbers are read like stoi: leading zeros dropped, text after the digits ignored.
      {"p{007:9}s", {"p7s", "p8s", "p9s"}},
      {"a{1x:2y}b", {"a1b", "a2b"}},
      // Bounds at the end of the int range must neither overflow nor loop forever.
      {"{2147483647:2147483647}", {"2147483647"}},
      {"{2147483646:2147483647}", {"2147483646", "2147483647"}},
      {"{-2147483648:-2147483647}", {"-2147483648", "-2147483647"}},
  };
  for (const Case &c : cases) EXPECT_EQ(expandRangeTemplate(c.tmpl), c.names) << c.tmpl;
}

// The widest range accepted: 0 to 1000000 gives 1000001 names, and BadRange rejects an end one
// higher. The size is asserted first so that the indexing below stays within the vector.
TEST(RangeTemplate, LargestRange) {
  Names names = expandRangeTemplate("{0:1000000}");
  ASSERT_EQ(names.size(), 1000001u);
  EXPECT_EQ(names.front(), "0");
  EXPECT_EQ(names[123456], "123456");
  EXPECT_EQ(names.back(), "1000000");
}

// Repeated names are kept ("a1" comes twice), and the empty range {3:2} adds nothing.
TEST(RangeTemplate, ConcatenatesInInputOrder) {
  EXPECT_EQ(expandRangeTemplates({"a{1:2}", "b", "a{1:1}", "{3:2}", "c{9:10}"}),
            (Names{"a1", "a2", "b", "a1", "c9", "c10"}));
  EXPECT_EQ(expandRangeTemplates({}), Names{});
}

// The right delimiters in the right order are not enough: "chr{:3}", "chr{1:}" and "{:}" fail
// because a bound is empty. The last check passes a plain string, which gtest takes as a regular
// expression, hence the escaped brace.
TEST(RangeTemplateDeathTest, BadDelimiterSequence) {
  struct Case {
    std::string tmpl, delims;
  } cases[] = {{"chr{:3}", "{:}"},     {"chr{1:}", "{:}"}, {"chr{1:3", "{:"}, {"chr1:3}", ":}"},
               {"a{1}{2:3}", "{}{:}"}, {"a:b{1:2}", ":{:}"}, {"{:}", "{:}"},   {"}1:2{", "}:{"}};
  for (const Case &c : cases)
    EXPECT_EXIT(expandRangeTemplate(c.tmpl), ::testing::ExitedWithCode(1),
                exactly("ERROR: Invalid delimiter sequence for specifying range: \n"
                        "  Template string: " + c.tmpl + "\n"
                        "  Delimiter sequence found: " + c.delims + "\n"
                        "Range in must have format {start:end} with no other {:} chars\n"))
        << c.tmpl;
  // A bad template among good ones stops the whole expansion.
  EXPECT_EXIT(expandRangeTemplates({"ok{1:2}", "bad{1:2"}), ::testing::ExitedWithCode(1),
              "Template string: bad\\{1:2\n");
}

// The two cases with both int limits guard the width check against overflow. Their differences are
// 4294967295 and -4294967295, which wrapped to 32 bits would be -1 and 1 and so pass for an empty
// and a two-name range.
TEST(RangeTemplateDeathTest, BadRange) {
  struct Case {
    std::string tmpl, start, end;
  } cases[] = {{"{5:3}", "5", "3"},
               {"chr{0:1000001}.txt", "0", "1000001"},
               {"{-2147483648:2147483647}", "-2147483648", "2147483647"},
               {"{2147483647:-2147483648}", "2147483647", "-2147483648"}};
  for (const Case &c : cases)
    EXPECT_EXIT(expandRangeTemplate(c.tmpl), ::testing::ExitedWithCode(1),
                exactly("ERROR: Invalid range in template string: " + c.tmpl + "\n  Start: " + c.start +
                        "\n  End: " + c.end + "\n"))
        << c.tmpl;
}

// A blank counts as a bound that is present, so it fails here and not as a bad delimiter sequence.
// A number too large for int gets the same message as text.
TEST(RangeTemplateDeathTest, BoundNotAnInteger) {
  struct Case {
    std::string tmpl, token;
  } cases[] = {{"chr{a:3}", "a"}, {"chr{1:b}", "b"}, {"{ :3}", " "}, {"{1:99999999999}", "99999999999"}};
  for (const Case &c : cases)
    EXPECT_EXIT(expandRangeTemplate(c.tmpl), ::testing::ExitedWithCode(1),
                exactly("ERROR: Could not parse integer from string: " + c.token + "\n"))
        << c.tmpl;
}

// The two numbers passed are the lowest and highest chromosome allowed, and X stands for the
// highest: 23 in the table, 25 in the last check.
TEST(ChromName, AcceptsExactNames) {
  struct Case {
    const char *name;
    int chrom;
  } cases[] = {{"7", 7}, {"chr7", 7}, {"X", 23}, {"chrX", 23}, {"23", 23}, {"1", 1}, {"chr1", 1}, {"chr23", 23}};
  for (const Case &c : cases) EXPECT_EQ(bcfNameToChrom(c.name, 1, 23), c.chrom) << c.name;
  EXPECT_EQ(bcfNameToChrom("0", 0, 25), 0);
  EXPECT_EQ(bcfNameToChrom("X", 0, 25), 25);
}

// Out-of-range numbers and unreadable names share one message. "+7" and " 7" are refused although
// stoi would read both as 7.
TEST(ChromNameDeathTest, OutOfRangeOrUnreadable) {
  for (std::string name : {"24", "0", "chr24", "chr0", "", "chr", "chrY", "Y", "+7", " 7", "MT", "chrX ", "99999999999"})
    EXPECT_EXIT(bcfNameToChrom(name.c_str(), 1, 23), ::testing::ExitedWithCode(1),
                exactly("ERROR: Invalid chromosome: " + name +
                        "\n       Chromosome number must be between 1 and --chromX (= 23)\n"))
        << name;
}

// These names do yield a number from 1 to 23 but are not spelled as allowed, so that number is
// printed on a line before the error: "07" and "7a" both print 7 first.
TEST(ChromNameDeathTest, NotInExactListPrintsNumberFirst) {
  struct Case {
    std::string name, number;
  } cases[] = {{"chrx", "23"}, {"CHR7", "7"},  {"x", "23"},   {"07", "7"},
               {"7a", "7"},    {"Chr7", "7"}, {"chr07", "7"}};
  for (const Case &c : cases)
    EXPECT_EXIT(bcfNameToChrom(c.name.c_str(), 1, 23), ::testing::ExitedWithCode(1),
                exactly(c.number + "\nERROR: Invalid chromosome: " + c.name +
                        "\n       Allowed names are 1, 2, ..., 23, X (optionally preceded by 'chr')\n"))
        << c.name;
}
