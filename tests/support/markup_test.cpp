#include "support/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cdata, Strip) {
  const std::pair<std::string, std::string> cases[] = {
      {"  <![CDATA[ x ]]>\r\n", " x "},
      {"<![CDATA[x", "<![CDATA[x"},
      {"<![CDATA[]]>", ""},
      {"<![CDATA[]]", "<![CDATA[]]"},
      {"<![CDATA[a]]>b]]>", "a]]>b"},  // only the outer section is removed
      {"  plain  ", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripCdata(in), out) << in;
}

TEST(Cdata, WrapSplitsTheCloserAndReadersJoinTheSections) {
  EXPECT_EQ(WrapInCdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
  EXPECT_EQ(WrapInCdata(""), "<![CDATA[]]>");
  const std::string texts[] = {
      "plain, {braces}\nlines", "]]>]]]>>]]>", " padded ", "]]>", "x]]", "<![CDATA[inner]]>", "]]]]>",
  };
  for (const std::string& text : texts) {
    const std::string wrapped = WrapInCdata(text);
    EXPECT_EQ(StripCdata(wrapped), text) << wrapped;
    EXPECT_EQ(ExtractElementText("<c>" + wrapped + "</c>", "c"), text) << wrapped;
  }
  // Sections that do not follow each other directly are not joined.
  EXPECT_EQ(ExtractElementText("<c><![CDATA[a]]> <![CDATA[b]]></c>", "c"), "a");
  EXPECT_EQ(ExtractElementText("<c><![CDATA[a]]><![CDATA[b</c>", "c"), "");
}

TEST(ExtractElementText, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"<t>hi</t>", "hi"},
      {"<t><![CDATA[x</t>y]]></t>", "x</t>y"},
      {"<t a=\"1\">hi</t>", ""},
      {"<t><t>in</t></t>", "<t>in"},
      {"x<t> keep </t><t>second</t>", " keep "},
      {"<t>open", ""},
      {"<t><![CDATA[open</t>", ""},
      {"<tt>no</tt>", ""},
      {"<t></t>", ""},
  };
  for (const auto& [text, content] : cases) EXPECT_EQ(ExtractElementText(text, "t"), content) << text;
}

}  // namespace
