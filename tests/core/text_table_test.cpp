// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

TEST(TextTable, PrintsHeaderRowsAndRuleInFixedColumns) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  table.add_column("CRC", 20);
  table.add_column("File offset", 16);
  EXPECT_EQ(table.get_column_count(), 2);
  // A column adds its own width plus one separator: 20 + 1 + 16 + 1 = 38. The printed line has one
  // character more, the leading border, and a rule therefore holds 37 dashes between its two plus
  // signs.
  EXPECT_EQ(table.get_width(), 38);
  table.print_header();
  // No call ends the row: the cell that fills the last column also writes the border and the line
  // break. The rule printed next relies on that to start on a new line.
  table << 12345678 << 4096;
  table.print_rule();
  EXPECT_EQ(out.str(),
            "+-------------------------------------+\n"
            "|                 CRC|     File offset|\n"
            "+-------------------------------------+\n"
            "|            12345678|            4096|\n"
            "+-------------------------------------+\n");
}

TEST(TextTable, WithoutColumnsHeaderIsThreeShortLines) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  table.print_header();
  EXPECT_EQ(out.str(), "++\n||\n++\n");
}

TEST(TextTable, HeaderCutsLongNamesButCellsPushTheRowRight) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  table.add_column("Identifier", 4);
  table.add_column("Size", 5);
  table.print_header();
  // The column width is an upper limit for a header name but just a minimum for a text cell.
  // "Identifier" is cut to "Iden", while "abcdefgh" is written whole so that no data is lost, and
  // the rest of its row moves right.
  table << "abcdefgh" << 7;
  EXPECT_EQ(out.str(),
            "+----------+\n"
            "|Iden| Size|\n"
            "+----------+\n"
            "|abcdefgh|    7|\n");
}

TEST(TextTable, CellsWrapToNewRowsAndCountThem) {
  std::ostringstream out;
  util::text_table_t table(out, " ");
  table.add_column("A", 4);
  table.add_column("B", 4);
  table << "a"
        << "b"
        << "c";
  // The count covers finished rows. "c" has opened the second row, which counts once "d" completes
  // it.
  EXPECT_EQ(table.get_row_count(), 1);
  table << "d";
  EXPECT_EQ(table.get_row_count(), 2);
  EXPECT_EQ(out.str(), "|   a    b|\n|   c    d|\n");
}

TEST(TextTable, PrefixStartsEveryLineRulesIncluded) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  // The prefix is set before the header because lines are written to the stream at once; those
  // already out could not receive it later.
  table.set_prefix("    ");
  table.add_column("Key", 6);
  table.print_header();
  table << "k1";
  table.print_rule();
  EXPECT_EQ(out.str(),
            "    +------+\n"
            "    |   Key|\n"
            "    +------+\n"
            "    |    k1|\n"
            "    +------+\n");
}

TEST(TextTable, SeparatorChangeKeepsTheTotalWidth) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  table.add_column("A", 4);
  table.add_column("B", 4);
  table.set_separator(" : ");
  // Both columns were added with the one-character separator, so the total stays (4 + 1) + (4 + 1)
  // = 10, although the row printed below uses the three-character one.
  EXPECT_EQ(table.get_width(), 10);
  table << 1 << 2;
  EXPECT_EQ(out.str(), "|   1 :    2|\n");
}

TEST(TextTable, NumbersFollowTheStreamBase) {
  std::ostringstream out;
  // The base is set on the stream, not on the table: cells go through the caller's stream and
  // follow its format flags, so 255 appears as ff.
  out << std::hex;
  util::text_table_t table(out, "|");
  table.add_column("Id", 6);
  table << 255;
  EXPECT_EQ(out.str(), "|    ff|\n");
}

TEST(TextTable, ColumnNarrowerThanFourIsRefused) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  try {
    table.add_column("x", 3);
    FAIL() << "width 3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Column size has to be >= 4");
  }
  // The refused column must leave no trace: count and width are still zero, and the same table
  // accepts a valid column afterwards.
  EXPECT_EQ(table.get_column_count(), 0);
  EXPECT_EQ(table.get_width(), 0);
  table.add_column("x", 4);
  EXPECT_EQ(table.get_column_count(), 1);
  EXPECT_EQ(table.get_width(), 5);
}

TEST(TextTable, FloatingPointCellsFillTheColumnOrAreMarkedCut) {
  struct Case {
    double value;
    int width;
    const char* cell;
  };
  // The decimals are what remains of the width after the point, the integer digits and a sign. For
  // -123.25 in 8 that is 8 - 1 - 3 - 1 = 3, giving -123.250. A value that still does not fit ends
  // in a star, so a cut number cannot be mistaken for a whole one.
  const Case cases[] = {
      {3.25, 8, "3.250000"},                                                    // 8 - 1 for the point - 1 integer digit
      {0.5, 6, "0.5000"},                                                       // magnitude up to 1 keeps room for "0."
      {1.0, 6, "1.0000"},     {-0.5, 6, "-0.500"},                              // a sign takes one digit
      {12.5, 6, "12.500"},    {-123.25, 8, "-123.250"}, {1000.0, 6, "1000.0"},  // log10 exactly 3: four integer digits
      {99999.0, 5, "99999"},                                                    // no room for the point: precision 0
      {9.99, 4, "9.99"},      {9.9999, 4, "9.9*"},                              // rounds to 10.00: does not fit
      {123456.0, 5, "1234*"}, {-123456.0, 6, "-1234*"},
  };
  for (const Case& c : cases) {
    // A new stream and table for each case keep format settings left by one value from changing
    // the next.
    std::ostringstream out;
    util::text_table_t table(out, "|");
    table.add_column("V", c.width);
    table << c.value;
    EXPECT_EQ(out.str(), std::string("|") + c.cell + "|\n") << c.value << " in " << c.width;
  }
}

TEST(TextTable, FloatCellsBehaveLikeDoubles) {
  std::ostringstream a, b;
  util::text_table_t ta(a, "|"), tb(b, "|");
  ta.add_column("V", 7);
  tb.add_column("V", 7);
  // 2.5 is exact in both float and double, so a difference between the outputs could not come from
  // rounding. The width of 7 leaves 7 - 1 - 1 = 5 decimals.
  ta << 2.5f;
  tb << 2.5;
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(a.str(), "|2.50000|\n");
}

}  // namespace
