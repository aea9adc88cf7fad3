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

TEST(Cdata, WrapKeepsOneSection) {
  EXPECT_EQ(WrapInCdata("a]]>b"), "<![CDATA[a]] >b]]>");
  EXPECT_EQ(WrapInCdata(""), "<![CDATA[]]>");
  const std::pair<std::string, std::string> roundTrips[] = {
      {"plain, {braces}\nlines", "plain, {braces}\nlines"},
      {"]]>]]]>>]]>", "]] >]]] >>]] >"},
      {" padded ", " padded "},
  };
  for (const auto& [text, back] : roundTrips) {
    const std::string wrapped = WrapInCdata(text);
    EXPECT_EQ(wrapped.find("]]>"), wrapped.size() - 3) << text;
    EXPECT_EQ(StripCdata(wrapped), back);
    EXPECT_EQ(ExtractElementText("<c>" + wrapped + "</c>", "c"), back);
  }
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
