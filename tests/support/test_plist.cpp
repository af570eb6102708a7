// Property lists: the three readers agree, hostile input gives nothing without a crash, and the
// XML writer's output reads back unchanged.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "plist.h"

namespace fs = std::filesystem;

namespace {

// The binary form of an XML list, made by libplist's own writer.
std::string binaryOf(const std::string& xml) {
  // p starts null, so a text that libplist cannot read leaves it null and gives an empty string
  // here, which the callers can test for.
  plist_t p = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &p);
  if (!p) return {};
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(p, &bin, &len);
  // The length goes in explicitly because a binary list holds zero bytes. The copy must come
  // before the free: the buffer belongs to libplist and goes back through its own function.
  std::string out(bin, len);
  plist_to_bin_free(bin);
  plist_free(p);
  return out;
}

// Hands over pointer and size, so that zero bytes inside a binary or damaged list reach the reader
// instead of ending the text early.
std::optional<PlistValue> parse(const std::string& bytes) {
  return YparsePlist(bytes.data(), bytes.size());
}

using testenv::plistXml;

// A hand-made binary list: object i is an array of the given references, or an integer leaf
// when it has none.
std::string binaryArrays(const std::vector<std::vector<uint32_t>>& objects) {
  // The layout is an 8-byte header, the objects, the table of their offsets and a 32-byte trailer.
  // References are not checked here, so a test can build loops and shared objects on purpose.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& refs : objects) {
    // Offsets count from the start of the file, header included: object 0 sits at 8, and after a
    // leaf of two bytes object 1 would sit at 10.
    offsets.push_back(out.size());
    if (refs.empty()) {
      // Marker 0x10 is an integer of one byte, and the byte after it is its value, 1.
      out += '\x10';
      out += '\x01';
      continue;
    }
    // The low half of an array's marker holds its count up to 14: two references give 0xA2. A low
    // half of 15 says instead that the count follows as an integer.
    if (refs.size() < 15) {
      out += static_cast<char>(0xA0 | refs.size());
    } else {
      // 0x12 announces an integer of four bytes, highest byte first, which is the count the loop
      // then writes.
      out += '\xAF';
      out += '\x12';
      for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>((refs.size() >> s) & 0xFF);
    }
    // Each reference takes four bytes, highest first, to match the reference size in the trailer.
    // One or two bytes could not number the 200001 objects of the deepest nesting case.
    for (uint32_t r : refs) {
      for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>((r >> s) & 0xFF);
    }
  }
  const uint64_t table = out.size();
  // Eight bytes for each offset, as the offset size in the trailer says; the two must change
  // together.
  for (uint64_t o : offsets) {
    for (int s = 56; s >= 0; s -= 8)
      out += static_cast<char>((o >> s) & 0xFF);
  }
  // The trailer is found by counting back from the end, so its size is fixed: 6 filler bytes, 2
  // size bytes and three 64-bit numbers make 32.
  out += std::string(6, '\0');
  out += '\x08'; // offset size
  out += '\x04'; // reference size
  auto put64 = [&](uint64_t v) {
    for (int s = 56; s >= 0; s -= 8)
      out += static_cast<char>((v >> s) & 0xFF);
  };
  // The order is set by the format: number of objects, index of the root object, start of the
  // offset table. The root is object 0, so the first entry given to this function is the outermost
  // array.
  put64(objects.size());
  put64(0);
  put64(table);
  return out;
}

// Counts containers, not values: a leaf is 0, an empty array is 1, and an array holding an array
// with a leaf is 2. It recurses once per level, so it is meant for values that parse() has already
// accepted.
int depthOf(const PlistValue& v) {
  int deepest = 0;
  if (const PlistArray* a = v.array()) {
    for (const auto& e : *a)
      deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
  }
  if (const PlistDict* d = v.dict()) {
    for (const auto& [k, e] : *d)
      deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
  }
  return 0;
}

// Content that all three forms can hold: the old text form knows only texts, arrays,
// dictionaries and data.
const char* kSameXml = R"(<dict>
	<key>name</key>
	<string>IMAGER</string>
	<key>list</key>
	<array>
		<string>a</string>
		<string>b c</string>
	</array>
	<key>nested</key>
	<dict>
		<key>k</key>
		<string>v</string>
		<key>Empty</key>
		<array/>
	</dict>
	<key>blob</key>
	<data>AAEC/w==</data>
	<key>quote</key>
	<string>say "hi" &amp; go</string>
	<key>empty</key>
	<string></string>
	<key>utf8</key>
	<string>Télescope Ω</string>
</dict>)";

// Besides the content, this covers what the old form allows: bare words, a comma after the last
// entry, both kinds of comment, a space between hex digits, and \U escapes for characters outside
// ASCII.
const char* kSameOldText = R"(// the same list in the old text form
{
  name = IMAGER;
  list = (a, "b c",);
  nested = { k = v; Empty = (); };
  /* data in hex */
  blob = <000102 ff>;
  quote = "say \"hi\" & go";
  empty = "";
  utf8 = "T\U00e9lescope \U03a9";
}
)";

// Built by hand, so the readers are held against a value that none of them made; agreeing with
// each other on a wrong reading would not pass. The data bytes 00 01 02 FF are AAEC/w== in base64,
// and C3 A9 and CE A9 are the UTF-8 of U+00E9 and U+03A9.
PlistValue sameContent() {
  PlistDict nested;
  nested.emplace("k", PlistValue::fromString("v"));
  nested.emplace("Empty", PlistValue::fromArray());
  PlistDict d;
  d.emplace("name", PlistValue::fromString("IMAGER"));
  d.emplace("list",
            PlistValue::fromArray({PlistValue::fromString("a"), PlistValue::fromString("b c")}));
  d.emplace("nested", PlistValue::fromDict(std::move(nested)));
  d.emplace("blob", PlistValue::fromData({0x00, 0x01, 0x02, 0xFF}));
  d.emplace("quote", PlistValue::fromString("say \"hi\" & go"));
  d.emplace("empty", PlistValue::fromString(""));
  d.emplace("utf8", PlistValue::fromString("T\xC3\xA9lescope \xCE\xA9"));
  return PlistValue::fromDict(std::move(d));
}

TEST(ReadPlist, XmlBinaryAndOldTextOfTheSameContentGiveTheSameValue) {
  const std::string dir = testenv::freshDir("forms");
  const std::string xml = plistXml(kSameXml);
  const std::string bin = binaryOf(xml);
  // Without these two checks a failed conversion, or one to another form, would show up only later
  // as a puzzling mismatch.
  ASSERT_FALSE(bin.empty());
  ASSERT_EQ(bin.substr(0, 8), "bplist00");
  testenv::writeFile(dir + "/xml.plist", xml);
  testenv::writeFile(dir + "/bin.plist", bin);
  testenv::writeFile(dir + "/old.plist", kSameOldText);
  const PlistValue expected = sameContent();
  // The reader is told nothing of the form, and all three names end the same way, so the bytes
  // have to decide it.
  for (const char* name : {"xml.plist", "bin.plist", "old.plist"}) {
    SCOPED_TRACE(name);
    auto v = YreadPlist(dir + "/" + name);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, expected);
  }
}

// Covers the kinds the old text form cannot hold: integers, reals, booleans and dates. The
// integers include both ends of the 64-bit range, where a detour through a double would lose
// digits.
TEST(ReadPlist, XmlAndBinaryAgreeOnEveryKind) {
  const std::string xml = plistXml(R"(<array>
	<integer>-5</integer>
	<integer>9223372036854775807</integer>
	<integer>-9223372036854775808</integer>
	<real>2.7</real>
	<real>-0.5</real>
	<true/>
	<false/>
	<date>2001-01-01T00:00:10Z</date>
	<date>1970-01-01T00:00:00Z</date>
	<dict><key>port</key><integer>5555</integer></dict>
</array>)");
  auto fromXml = parse(xml);
  auto fromBin = parse(binaryOf(xml));
  ASSERT_TRUE(fromXml && fromBin);
  EXPECT_EQ(*fromXml, *fromBin);
  const PlistArray& a = *fromXml->array();
  // Stops the test here if the size is wrong, since the lines below index up to 9.
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(*a[0].integer(), -5);
  EXPECT_EQ(*a[1].integer(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(*a[2].integer(), std::numeric_limits<int64_t>::min());
  EXPECT_DOUBLE_EQ(*a[3].real(), 2.7);
  EXPECT_DOUBLE_EQ(*a[4].real(), -0.5);
  EXPECT_TRUE(*a[5].boolean());
  EXPECT_FALSE(*a[6].boolean());
  // Dates are seconds from the start of 2001 in UTC, so ten seconds past it reads as 10. The start
  // of 1970 lies before it and comes out as the negative of the epoch offset.
  EXPECT_DOUBLE_EQ(a[7].date()->sinceReference, 10.0);
  EXPECT_DOUBLE_EQ(a[8].date()->sinceReference, -kPlistDateEpochOffset);
  EXPECT_EQ(*a[9].find("port")->integer(), 5555);
}

// An instrument list holds offsets as reals; a decimal comma in the user's locale must not
// cut 2.75 to 2.
TEST(ReadPlist, XmlRealsReadTheSameUnderACommaDecimalLocale) {
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  const std::string xml = testenv::plistXml(
      "<dict><key>offset</key><real>-120.75</real><key>small</key><real>2.5e-3</real></dict>");
  auto v = YparsePlist(xml.data(), xml.size());
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->find("offset") && v->find("offset")->real());
  // Compared exactly, not nearly: a reader that stopped at the point would give -120, and one that
  // rounded differently from the compiler would miss 2.5e-3 below.
  EXPECT_EQ(*v->find("offset")->real(), -120.75);
  ASSERT_TRUE(v->find("small") && v->find("small")->real());
  EXPECT_EQ(*v->find("small")->real(), 2.5e-3);
  // The writer is held to the same rule, as a decimal comma in its output would be cut by the next
  // reader.
  auto out = YplistToXml(*v);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("<real>-120.75</real>"), std::string::npos) << *out;
}

TEST(ReadPlist, OldTextStringsFileAndEscapes) {
  // A root without braces, entries ending in semicolons, reads as a dictionary. After C++ has
  // taken its own backslashes, the reader sees \t, \n, the octal \101, which is 65 or A, and a
  // doubled backslash.
  auto v = parse("\"a\" = \"1\";\nb = \"tab\\there\\nline \\101\\\\\";\nc;\n");
  ASSERT_TRUE(v && v->dict());
  EXPECT_EQ(*v->find("a")->string(), "1");
  EXPECT_EQ(*v->find("b")->string(), "tab\there\nline A\\");
  // A key with neither equals sign nor value stands for itself, so c maps to the text c.
  EXPECT_EQ(*v->find("c")->string(), "c");
  auto single = parse("'quoted root'");
  ASSERT_TRUE(single && single->string());
  EXPECT_EQ(*single->string(), "quoted root");
  // Two \U escapes that form a surrogate pair must join into one character: D83D and DE00 give
  // 0x10000 + 0xF400 + 0x200 = U+1F600, four bytes in UTF-8. Converting each half alone would give
  // invalid UTF-8.
  auto surrogates = parse("\"\\UD83D\\UDE00\"");
  ASSERT_TRUE(surrogates && surrogates->string());
  EXPECT_EQ(*surrogates->string(), "\xF0\x9F\x98\x80");
}

TEST(ReadPlist, MissingEmptyAndNonListFilesGiveNothing) {
  const std::string dir = testenv::freshDir("bad");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Entries with zero bytes give a length or a fill count, because a plain literal would end at
  // the first zero. The hex case has three digits, which leaves half a byte over.
  const Case cases[] = {
      {"empty", ""},
      {"white space only", " \n\t\n"},
      {"comment only", "// nothing here\n"},
      {"binary zeros", std::string("\x00\x01\x02\x03garbage", 11)},
      {"html", "<html><body>hi</body></html>"},
      {"unclosed dictionary", "{ a = b;"},
      {"missing semicolon", "{ a = b }"},
      {"strings file without semicolon", "key = value"},
      {"unterminated string", "(\"abc"},
      {"unterminated comment", "( a /* b"},
      {"odd hex digits", "<abc>"},
      {"two roots", "( a ) ( b )"},
      {"bplist magic only", "bplist00"},
      {"bplist other version", "bplist15" + std::string(40, '\0')},
      {"bplist junk", "bplist00" + std::string(64, '\xFF')},
      {"xml unclosed", plistXml("<dict><key>a</key><string>b</string>").substr(0, 150)},
      {"xml bad element", plistXml("<dict><key>a</key><bogus>b</bogus></dict>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/f.plist";
    // The same path is overwritten for each case, so a result can only come from the bytes just
    // written.
    testenv::writeFile(path, c.bytes);
    EXPECT_FALSE(YreadPlist(path).has_value());
  }
  EXPECT_FALSE(YreadPlist(dir + "/missing.plist").has_value());
  EXPECT_FALSE(YreadPlist(dir).has_value()); // a folder
  // A null pointer is refused even with a length that claims ten bytes, so the pointer has to be
  // looked at before any byte is read.
  EXPECT_FALSE(YparsePlist(nullptr, 10).has_value());
}

TEST(ReadPlist, EveryTruncationOfAListGivesNothing) {
  const std::string xml = plistXml(kSameXml);
  const std::string bin = binaryOf(xml);
  struct Form {
    const char* name;
    // A reference, so the strings it is made from must outlive the loop; xml and bin are locals of
    // the test for that reason.
    const std::string& bytes;
    size_t from;       // shorter prefixes of a binary list ("b", "bp", ...) are bare old-text words
    size_t completeAt; // libplist accepts a list cut after its root element: the content is whole
  };
  // The last closing dict tag is the root's, and 7 is its length, so the XML cuts stop just short
  // of a whole root; a search from the front would find the nested dictionary's tag instead. The
  // binary form needs its trailer at the very end, so each shorter length counts as cut.
  for (const Form& f :
       {Form{"xml", xml, 0, xml.rfind("</dict>") + 7}, Form{"binary", bin, 6, bin.size()}}) {
    for (size_t n = f.from; n < f.completeAt; ++n) {
      SCOPED_TRACE(::testing::Message() << f.name << " cut at " << n);
      EXPECT_FALSE(YparsePlist(f.bytes.data(), n).has_value());
    }
  }
}

// Damaged lists of each form, as a disk or an editor leaves them: each reads either as nothing
// or as a value that the XML writer writes and that reads back the same (what the program does
// with a list it has read); some of each form still read and some do not, so that both ways
// were taken.
TEST(ReadPlist, GarbageReadsAsNothingOrAsAValueThatWritesBackTheSame) {
  // A fixed seed makes each run try the same damage, so the case number in a failure message is
  // enough to find it again.
  std::mt19937 rng(12345);
  const std::string seeds[] = {plistXml(kSameXml), binaryOf(plistXml(kSameXml)), kSameOldText};
  int read[3] = {};
  int refused[3] = {};
  for (int i = 0; i < 3000; ++i) {
    // The forms take turns, 1000 cases each, and i % 3 also picks the counter.
    std::string bytes = seeds[i % 3];
    const int flips = 1 + static_cast<int>(rng() % 8);
    // The same place can be hit twice and a new byte can equal the old one, so a copy may come out
    // less damaged than flips says, or not at all. Since C++17 the right side is evaluated first,
    // which fixes the order of the two draws.
    for (int f = 0; f < flips; ++f)
      bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    const auto v = parse(bytes);
    if (!v) {
      ++refused[i % 3];
      continue;
    }
    ++read[i % 3];
    // The writer refuses only what XML cannot hold (a NUL in a text, a date beyond its years).
    const auto xml = YplistToXml(*v);
    // Such a case has already been counted as read; it only skips the round trip.
    if (!xml) continue;
    // What the writer has produced must be readable, so from here on nothing is excused, unlike
    // the damaged input above.
    const auto back = parse(*xml);
    ASSERT_TRUE(back.has_value()) << "case " << i << ":\n" << *xml;
    // Compared as written, so that a real that is not a number compares equal to itself.
    EXPECT_EQ(YplistToXml(*back), xml) << "case " << i;
  }
  // Guards against a test that passes for nothing: if one form were always refused, or never, the
  // loop above would have checked only half of its claim.
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    EXPECT_GT(read[form], 0);
    EXPECT_GT(refused[form], 0);
  }
}

// depth counts the containers around the leaf, the same count that depthOf() gives, so the two can
// be compared directly.
struct NestingCase {
  const char* form;
  int depth;
  bool accepted;
};

// Wraps one leaf in depth containers of the given form. A form name it does not know falls through
// to the binary case.
std::string nested(const char* form, int depth) {
  const std::string f = form;
  if (f == "xml array" || f == "xml dict") {
    const bool dict = f == "xml dict";
    std::string body;
    body.reserve(static_cast<size_t>(depth) * 24);
    // Only the inner dictionaries need a key in front of them; the root has none. Depth 2 thus
    // gives a dict, the key k, a second dict, and in that the leaf with its own key.
    for (int i = 0; i < depth; ++i)
      body += dict && i > 0 ? "<key>k</key><dict>" : (dict ? "<dict>" : "<array>");
    body += dict ? "<key>leaf</key><string>x</string>" : "<string>x</string>";
    for (int i = 0; i < depth; ++i)
      body += dict ? "</dict>" : "</array>";
    return plistXml(body);
  }
  if (f == "old text")
    return std::string(static_cast<size_t>(depth), '(') + "leaf" +
           std::string(static_cast<size_t>(depth), ')');
  // binary: arrays 0 .. depth-1, each holding the next; the last holds the integer leaf "depth"
  std::vector<std::vector<uint32_t>> objects;
  // Object i refers to i + 1. Depth 2 gives {1}, {2} and an empty entry: two arrays and the leaf,
  // so there is one object more than the depth.
  for (int i = 0; i < depth; ++i)
    objects.push_back({static_cast<uint32_t>(i + 1)});
  objects.push_back({});
  return binaryArrays(objects);
}

// GoogleTest finds this by the argument's type and uses it in failure messages; without it a case
// would be shown as raw bytes.
void PrintTo(const NestingCase& c, std::ostream* os) {
  *os << c.form << " depth " << c.depth;
}

class Nesting : public ::testing::TestWithParam<NestingCase> {};

// A reader that recursed without a limit would crash on the 200000 levels rather than fail an
// expectation, so returning at all is part of the test.
TEST_P(Nesting, DepthLimitHoldsWithoutExhaustingTheStack) {
  const NestingCase c = GetParam();
  auto v = parse(nested(c.form, c.depth));
  EXPECT_EQ(v.has_value(), c.accepted);
  // An accepted list must also keep its levels: the limit may refuse a list but not quietly
  // flatten or cut it.
  if (v) {
    EXPECT_EQ(depthOf(*v), c.depth);
  }
}

// The limit itself has to read and one level more has to fail, which pins the boundary from both
// sides; the very deep cases are there for the stack.
INSTANTIATE_TEST_SUITE_P(Forms, Nesting,
                         ::testing::Values(NestingCase{"xml array", kPlistMaxDepth, true},
                                           NestingCase{"xml array", kPlistMaxDepth + 1, false},
                                           NestingCase{"xml array", 200000, false},
                                           NestingCase{"xml dict", kPlistMaxDepth, true},
                                           NestingCase{"xml dict", 200000, false},
                                           NestingCase{"old text", kPlistMaxDepth, true},
                                           NestingCase{"old text", kPlistMaxDepth + 1, false},
                                           NestingCase{"old text", 200000, false},
                                           NestingCase{"binary", kPlistMaxDepth, true},
                                           NestingCase{"binary", kPlistMaxDepth + 1, false},
                                           NestingCase{"binary", 200000, false}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must differ. The form and depth together do that:
                           // "xml array" at 200000 becomes xml_array_200000.
                           std::string n = std::string(info.param.form) + "_" +
                                           std::to_string(info.param.depth);
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

TEST(ReadPlist, BinaryCyclesAndExponentialSharingGiveNothing) {
  // Object 0 holds a reference to object 0, so expanding it would never end.
  EXPECT_FALSE(parse(binaryArrays({{0}})).has_value());           // an array inside itself
  EXPECT_FALSE(parse(binaryArrays({{1}, {2}, {0}})).has_value()); // a longer loop
  // 40 levels of [next, next]: 2^40 values once expanded, from a few hundred bytes.
  std::vector<std::vector<uint32_t>> objects;
  // References only go forward here, so a check for loops alone would not stop it; the cost lies
  // in expanding the shared objects again at each mention.
  for (uint32_t i = 0; i < 40; ++i)
    objects.push_back({i + 1, i + 1});
  objects.push_back({});
  EXPECT_FALSE(parse(binaryArrays(objects)).has_value());
  // Moderate sharing is fine: 4 levels give 2^4 leaves.
  std::vector<std::vector<uint32_t>> small;
  // The count doubles at each level, 2, 4, 8, 16, and the arrays nest four deep, which is the
  // depth expected below. This keeps the guard from refusing all sharing.
  for (uint32_t i = 0; i < 4; ++i)
    small.push_back({i + 1, i + 1});
  small.push_back({});
  auto v = parse(binaryArrays(small));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(depthOf(*v), 4);
}

// A binary dictionary {key: 1} with the key given as a text object's raw bytes.
std::string binaryDictWithKey(const std::string& keyObject) {
  // Sizes and references take one byte here, so the whole list must stay under 256 bytes. With a
  // key object of 3 bytes the dictionary is at 8, the key at 11, the value at 14 and the table at
  // 16.
  std::string out = "bplist00";
  out += "\xD1\x01\x02"; // a dictionary of one entry: key object 1, value object 2
  const size_t keyAt = out.size();
  out += keyObject;
  const size_t valueAt = out.size();
  out += "\x10\x01";
  const size_t table = out.size();
  out += static_cast<char>(8);
  out += static_cast<char>(keyAt);
  out += static_cast<char>(valueAt);
  out += std::string(6, '\0');
  out += "\x01\x01"; // offset and reference sizes
  // Three objects, root index 0, table start, in the order the format sets.
  for (uint64_t v : {uint64_t{3}, uint64_t{0}, uint64_t{table}}) {
    for (int sh = 56; sh >= 0; sh -= 8)
      out += static_cast<char>((v >> sh) & 0xFF);
  }
  return out;
}

// The plain key comes first to show that the hand-made list is valid, so the refusals after it are
// due to the NUL and not to a bad layout. The key literals are split after the marker because a
// hex escape would otherwise swallow the letters a and b as further digits.
TEST(ReadPlist, KeysWithANulCharacterAreRefusedWithoutAborting) {
  // libplist 2.2 asserts on such keys; the reader must refuse them before libplist sees them.
  auto plain = parse(binaryDictWithKey(std::string("\x52"
                                                   "ab",
                                                   3)));
  ASSERT_TRUE(plain.has_value());
  ASSERT_NE(plain->find("ab"), nullptr);
  EXPECT_EQ(*plain->find("ab")->integer(), 1);
  // Marker 0x53 is an ASCII text of three characters, here a, NUL, b.
  EXPECT_FALSE(parse(binaryDictWithKey(std::string("\x53"
                                                   "a\0b",
                                                   4)))
                   .has_value());
  // Marker 0x62 is a UTF-16 text of two characters: 00 61 is a and 00 00 is the NUL. The zero byte
  // in front of the a is ordinary, so the check has to look at whole characters, not at single
  // bytes.
  EXPECT_FALSE(parse(binaryDictWithKey(std::string("\x62\0a\0\0", 5))).has_value());
  EXPECT_FALSE(parse(plistXml(std::string("<dict><key>a\0b</key><true/></dict>", 35))).has_value());
  // The bytes hold no NUL here; it appears only once the character reference is decoded, so a
  // search of the raw input would miss it.
  EXPECT_FALSE(parse(plistXml("<dict><key>a&#x0;b</key><true/></dict>")).has_value());
  // A NUL inside a text value of the old form reads, but cannot be written as XML.
  auto old = parse(std::string("( \"a\\000b\" )"));
  ASSERT_TRUE(old.has_value());
  // The length 3 keeps the NUL in the expected text; without it the comparison would be with a
  // alone.
  EXPECT_EQ((*old->array())[0], PlistValue::fromString(std::string("a\0b", 3)));
  EXPECT_FALSE(YplistToXml(*old).has_value());
}

// The writer -------------------------------------------------------------------------------

TEST(WritePlist, XmlLayoutWithHeaderDoctypeAndTabs) {
  // Compared byte for byte, so this fixes the tabs, the header, the escaping of markup characters
  // and the short form of an empty dictionary. A change to any of them is a change of the file
  // format.
  PlistDict d;
  d.emplace("a", PlistValue::fromInteger(1));
  d.emplace("b",
            PlistValue::fromArray({PlistValue::fromString("x<&>"), PlistValue::fromBool(true)}));
  d.emplace("c", PlistValue::fromDict());
  d.emplace("d", PlistValue::fromReal(2.5));
  const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\">\n"
                               "<dict>\n"
                               "\t<key>a</key>\n"
                               "\t<integer>1</integer>\n"
                               "\t<key>b</key>\n"
                               "\t<array>\n"
                               "\t\t<string>x&lt;&amp;&gt;</string>\n"
                               "\t\t<true/>\n"
                               "\t</array>\n"
                               "\t<key>c</key>\n"
                               "\t<dict/>\n"
                               "\t<key>d</key>\n"
                               "\t<real>2.5</real>\n"
                               "</dict>\n"
                               "</plist>\n";
  // A refused write becomes an empty text and fails the comparison, where reading an empty
  // optional would be undefined.
  EXPECT_EQ(YplistToXml(PlistValue::fromDict(std::move(d))).value_or(""), expected);
}

TEST(WritePlist, EveryKindReadsBackUnchanged) {
  PlistData blob;
  // Multiples of 7 wrap past 255 into scattered bytes, so the data covers low and high values: 36
  // gives 252 and 37 gives 3.
  for (int i = 0; i < 200; ++i)
    blob.push_back(static_cast<uint8_t>(i * 7));
  PlistDict d;
  d.emplace("int max", PlistValue::fromInteger(std::numeric_limits<int64_t>::max()));
  d.emplace("int min", PlistValue::fromInteger(std::numeric_limits<int64_t>::min()));
  d.emplace("negative", PlistValue::fromInteger(-2));
  d.emplace("real", PlistValue::fromReal(2.7));
  // The smallest and largest doubles come back equal only if the writer prints enough digits and
  // the reader neither rounds them to zero nor overflows.
  d.emplace("tiny", PlistValue::fromReal(5e-324));
  d.emplace("huge", PlistValue::fromReal(1.7976931348623157e308));
  d.emplace("negative real", PlistValue::fromReal(-2.7));
  d.emplace("infinity", PlistValue::fromReal(HUGE_VAL));
  d.emplace("minus infinity", PlistValue::fromReal(-HUGE_VAL));
  d.emplace("false", PlistValue::fromBool(false));
  // 365 days after the start of 2001 is the start of 2002. The next date is one day before 1970,
  // where Unix time is negative.
  d.emplace("date", PlistValue::fromDate({86400.0 * 365}));
  d.emplace("old date", PlistValue::fromDate({-kPlistDateEpochOffset - 86400.0}));
  d.emplace("data", PlistValue::fromData(blob));
  d.emplace("empty data", PlistValue::fromData({}));
  d.emplace("markup", PlistValue::fromString("<key>&amp;</key> ]]> \"'"));
  // XML readers turn a raw carriage return into a newline, so these must be written in a way that
  // survives. The blanks at the end, and those of the next entry's key and value, must not be
  // trimmed.
  d.emplace("lines", PlistValue::fromString("one\r\ntwo\rthree\n\tfour  "));
  d.emplace("  spaced key  ", PlistValue::fromString("  "));
  d.emplace("utf8 \xCE\xA9", PlistValue::fromString("\xE6\x9C\x9B\xE9\x81\xA0\xE9\x8F\xA1"));
  d.emplace("empty", PlistValue::fromString(""));
  d.emplace("nested", PlistValue::fromArray({PlistValue::fromArray(), PlistValue::fromDict(),
                                             PlistValue::fromArray({PlistValue::fromInteger(0)})}));
  const PlistValue root = PlistValue::fromDict(std::move(d));
  auto xml = YplistToXml(root);
  ASSERT_TRUE(xml.has_value());
  auto back = parse(*xml);
  ASSERT_TRUE(back.has_value()) << *xml;
  EXPECT_EQ(*back, root) << *xml;
}

TEST(WritePlist, RefusesWhatCannotBeWritten) {
  // Starts as one array and is wrapped kPlistMaxDepth + 5 times, so it is 6 levels over the limit.
  // The writer keeps the reader's limit, or it could produce a file that cannot be read back.
  PlistValue deep = PlistValue::fromArray();
  for (int i = 0; i < kPlistMaxDepth + 5; ++i)
    deep = PlistValue::fromArray({deep});
  EXPECT_FALSE(YplistToXml(deep).has_value());
  // 1e18 seconds is more than thirty billion years, far past a year of four digits.
  EXPECT_FALSE(YplistToXml(PlistValue::fromDate({1e18})).has_value());
}

TEST(WritePlist, FileGetsExactModeAndNoTemporaryIsLeft) {
  const std::string dir = testenv::freshDir("write");
  // This mask would cut a file created with 0666 down to 0600, so the test passes only if the mode
  // is set regardless of it. The mask belongs to the whole process, so it is put back before an
  // assertion can leave the test.
  const mode_t old = ::umask(077);
  PlistDict d;
  d.emplace("k", PlistValue::fromString("v"));
  const bool ok = YwritePlist(dir + "/p.plist", PlistValue::fromDict(d), 0666);
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/p.plist").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission and
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(*YreadPlist(dir + "/p.plist"), PlistValue::fromDict(d));
  // Replacing keeps one file only.
  ASSERT_TRUE(YwritePlist(dir + "/p.plist", PlistValue::fromArray(), 0600));
  // One entry means that the second write replaced the list and that no helper file stayed beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(*YreadPlist(dir + "/p.plist"), PlistValue::fromArray());
}

TEST(WritePlist, FailsWithoutAFolderAndCreatesNothing) {
  // The folder name is the one the test before uses, so the count of one at the end relies on
  // starting from an empty folder.
  const std::string dir = testenv::freshDir("write");
  testenv::writeFile(dir + "/file", "x");
  EXPECT_FALSE(YwritePlist(dir + "/missing/p.plist", PlistValue(), 0666));
  // Here the parent exists but is a plain file, so the failure has another cause than the missing
  // folder above.
  EXPECT_FALSE(YwritePlist(dir + "/file/p.plist", PlistValue(), 0666));
  EXPECT_FALSE(fs::exists(dir + "/missing"));
  // Only the plain file made at the start is left, so the failed writes left no temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
