#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/time.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

std::uint32_t U32At(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

mrw::File MakeFile(const std::string& name, const std::string& content) {
  mrw::File file;
  file.name = name;
  file.workingBytes = content;
  return file;
}

TEST(NodeBytes, FileWithoutHistoryEndsAfterItsZeroCount) {
  mrw::File file = MakeFile("a.txt", "hello");
  file.versionNumber = 7;
  const std::string bytes = file.serialize();
  // kind, name, version, author, date-time, content, history count.
  ASSERT_EQ(bytes.size(), 1u + 4 + 5 + 4 + 40 + 24 + 4 + 5 + 4);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(U32At(bytes, 1), 5u);
  EXPECT_EQ(bytes.substr(5, 5), "a.txt");
  EXPECT_EQ(U32At(bytes, 10), 7u);
  // No version yet: no author and no time.
  EXPECT_EQ(bytes.substr(14, 40 + 24), std::string(64, '\0'));
  EXPECT_EQ(U32At(bytes, 78), 5u);
  EXPECT_EQ(bytes.substr(82, 5), "hello");
  EXPECT_EQ(U32At(bytes, 87), 0u);
}

TEST(NodeBytes, TombstoneFlagIsNotWrittenAndAuthorAlwaysTakesFortyBytes) {
  mrw::File a = MakeFile("x", "");
  a.history.push_back(VersionRecord{1, MakeAuthorField(std::string(60, 'n')), {}, "", true});
  mrw::File b = a;
  b.history[0].tombstone = false;
  EXPECT_EQ(a.serialize(), b.serialize());
  EXPECT_EQ(AuthorText(a.history[0].author), std::string(39, 'n'));
  // header 1+4+1, version 4, author 40, time 24, content 4, count 4, record 4+40+24+4
  EXPECT_EQ(a.serialize().size(), 6u + 4 + 40 + 24 + 4 + 4 + 4 + 40 + 24 + 4);
  // The file's own author and time are its newest record's.
  a.history.push_back(VersionRecord{2, MakeAuthorField("bob"), {2025, 3, 4, 5, 6, 7}, "", false});
  const std::string bytes = a.serialize();
  EXPECT_EQ(bytes.substr(10, 4), std::string("bob\0", 4));
  EXPECT_EQ(U32At(bytes, 50), 2025u);
  EXPECT_EQ(U32At(bytes, 70), 7u);
}

// Records name their author through one shared field per name: equal names
// must meet in one field whichever thread interned them, names that differ
// only in their last kept byte must not, and a field handed out must keep
// its bytes however many names come after it.
TEST(NodeAuthor, EqualNamesShareOneFieldAcrossThreadsAndOthersStayApart) {
  const std::string longName(39, 'q');
  std::string otherLong = longName;
  otherLong.back() = 'r';
  std::vector<const AuthorField*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        InternedAuthor(MakeAuthorField("node-author-" + std::to_string(t) + "-" + std::to_string(i)));
      }
      seen[t] = &InternedAuthor(MakeAuthorField(longName)).field();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const AuthorField* field : seen) EXPECT_EQ(field, seen[0]);

  VersionRecord a{1, MakeAuthorField(longName), {}, "x", false};
  VersionRecord b{2, MakeAuthorField(otherLong), {}, "x", false};
  EXPECT_FALSE(a.author == b.author);
  EXPECT_EQ(AuthorText(a.author), longName);
  EXPECT_EQ(AuthorText(b.author), otherLong);
  // The empty name is the all-zero field, the same as no author at all.
  EXPECT_TRUE(InternedAuthor(MakeAuthorField("")) == InternedAuthor());
  EXPECT_EQ(InternedAuthor().field(), AuthorField{});

  mrw::File file = MakeFile("f", "x");
  file.history.push_back(a);
  const AuthorField& held = file.author();
  for (int i = 0; i < 2000; ++i) InternedAuthor(MakeAuthorField("node-later-" + std::to_string(i)));
  EXPECT_EQ(AuthorText(held), longName);
  EXPECT_EQ(AuthorText(mrw::AsFile(file.clone().get())->author()), longName);
}

TEST(NodeBytes, FolderHoldsEachChildsLengthAndBytes) {
  mrw::Directory folder;
  folder.name = "d";
  auto child = std::make_unique<mrw::File>(MakeFile("d/f", "z"));
  const std::string childBytes = child->serialize();
  folder.children.push_back(std::move(child));
  const std::string bytes = folder.serialize();
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(U32At(bytes, 6), 1u);
  EXPECT_EQ(U32At(bytes, 10), childBytes.size());
  EXPECT_EQ(bytes.substr(14), childBytes);
}

TEST(NodeVersion, FolderTakesItsLargestChildVersion) {
  mrw::Directory folder;
  EXPECT_EQ(folder.version(), 0u);
  for (std::uint32_t v : {3u, 7u}) {
    auto file = std::make_unique<mrw::File>();
    file->versionNumber = v;
    folder.children.push_back(std::move(file));
  }
  folder.children.push_back(std::make_unique<mrw::Directory>());
  EXPECT_EQ(folder.version(), 7u);
}

TEST(NodeLookup, FindChildFileMatchesFileBaseNamesOnly) {
  mrw::Directory folder;
  auto sub = std::make_unique<mrw::Directory>();
  sub->name = "x";
  folder.children.push_back(std::move(sub));
  EXPECT_EQ(FindChildFile(folder, "x"), nullptr);
  auto file = std::make_unique<mrw::File>(MakeFile("dir/x", "1"));
  mrw::File* expected = file.get();
  folder.children.push_back(std::move(file));
  EXPECT_EQ(FindChildFile(folder, "x"), expected);
}

TEST(NodeClone, CloneOwnsItsHistory) {
  mrw::File file = MakeFile("a", "1");
  file.history.push_back(VersionRecord{1, {}, {}, "1", false});
  auto copy = file.clone();
  static_cast<mrw::File*>(copy.get())->history.push_back(VersionRecord{2, {}, {}, "2", false});
  EXPECT_EQ(file.history.size(), 1u);

  mrw::Directory folder;
  folder.name = "d";
  folder.children.push_back(file.clone());
  auto folderCopy = folder.clone();
  auto* copied = static_cast<mrw::Directory*>(folderCopy.get());
  ASSERT_EQ(copied->children.size(), 1u);
  EXPECT_NE(copied->children[0].get(), folder.children[0].get());
  EXPECT_EQ(copied->children[0]->serialize(), folder.children[0]->serialize());
}

TEST(StoreDump, EntriesComeInByteOrderOfTheirKeys) {
  VcStore store("cli");
  EXPECT_EQ(SerializeStore(store), std::string(4, '\0'));
  for (const char* path : {"b", "a/x", "a", "\xC3\xA9"}) {
    auto file = std::make_unique<mrw::File>(MakeFile(path, ""));
    store.pathIndex.Put(std::move(file));
  }
  const std::string dump = SerializeStore(store);
  EXPECT_EQ(U32At(dump, 0), 4u);
  std::vector<std::string> order;
  for (size_t at = 4; at < dump.size();) {
    const std::uint32_t length = U32At(dump, at);
    const std::uint32_t nameLength = U32At(dump, at + 5);
    order.push_back(dump.substr(at + 9, nameLength));
    at += 4 + length;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a/x", "b", "\xC3\xA9"}));
}

}  // namespace
