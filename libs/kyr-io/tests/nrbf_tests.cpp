// The object-graph parser on streams written record by record.

#include <gtest/gtest.h>

#include <cmath>

#include "nrbf.hpp"
#include "pdn_builder.hpp"

namespace kyr_io {
namespace {

using test::NrbfWriter;

// Header with root id 1, the records `body` writes, MessageEnd.
std::vector<std::uint8_t> stream(const std::function<void(NrbfWriter&)>& body) {
  NrbfWriter w;
  // The header takes 17 bytes, a record type byte and four Int32 values, so the first record of
  // `body` starts at byte 17. The offsets in the failure messages below build on this.
  w.header(1);
  body(w);
  w.end();
  return w.bytes;
}

// Throws on an unknown id, so a test fails with the id in its message instead of dereferencing
// null. The result points into `graph`, which must outlive it.
const NrbfObject& object(const NrbfGraph& graph, std::int32_t id) {
  const NrbfObject* found = graph.find(id);
  if (!found) throw std::runtime_error("no object " + std::to_string(id));
  return *found;
}

// `std::get` throws when the object under this id is of another kind, so this also checks that the
// id belongs to a class instance.
const NrbfInstance& instance(const NrbfGraph& graph, std::int32_t id) {
  return std::get<NrbfInstance>(object(graph, id));
}

// Only for arrays kept as a list of values. Byte arrays are stored as `NrbfBytes`, and asking for
// one here throws.
const std::vector<NrbfValue>& elements(const NrbfGraph& graph, std::int32_t id) {
  return std::get<NrbfArray>(object(graph, id)).elements;
}

TEST(Nrbf, HeaderAndEndAloneGiveAnEmptyGraph) {
  NrbfWriter w;
  w.header(7).end();
  w.raw("trailing bytes are not looked at");
  const auto graph = parse_nrbf(w.bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  EXPECT_EQ(graph->root_id, 7);
  // 17 header bytes plus one for MessageEnd: `end` is the offset just past that record, not the
  // size of the buffer.
  EXPECT_EQ(graph->end, 18u);
  EXPECT_TRUE(graph->objects.empty());
  EXPECT_TRUE(graph->instance_order.empty());
}

TEST(Nrbf, ClassWithIdReadsMembersByTheTypesOfTheClassItNames) {
  const auto bytes = stream([](NrbfWriter& w) {
    // ClassWithMembersAndTypes: a primitive Int32 (no record byte), a String
    // (a record) and an Object.
    w.u8(5).i32(10).str("Ns.Point").i32(3).str("x").str("label").str("next");
    w.u8(0).u8(1).u8(2).u8(8);  // binary types, then the primitive type of x
    w.i32(5);                   // library id
    // A primitive member with a declared type is written as its bare value, while the String and
    // Object members that follow each start with a record type byte.
    w.i32(-4);                  // x
    w.u8(6).i32(11).str("first");
    // A reference may come before the object it names: 20 is only defined by the next record.
    w.u8(9).i32(20);
    // ClassWithId on the typed class, and another on that one's id.
    w.u8(1).i32(20).i32(10).i32(42).u8(6).i32(21).str("second").u8(10);
    // Id 20 was itself written as a ClassWithId, so this parses only if each instance also
    // registers its class under its own id. The check of `classes` for 30 at the end covers the
    // same rule.
    w.u8(1).i32(30).i32(20).i32(7).u8(9).i32(11).u8(9).i32(20);
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  // Holds class instances only, in stream order. The strings 11 and 21 are objects but do not
  // appear.
  EXPECT_EQ(graph->instance_order, (std::vector<std::int32_t>{10, 20, 30}));
  for (const std::int32_t id : {10, 20, 30}) {
    const NrbfInstance& point = instance(*graph, id);
    EXPECT_EQ(point.class_name(), "Ns.Point");
    ASSERT_EQ(point.values.size(), 3u);
  }
  EXPECT_EQ(instance(*graph, 10).values[0], NrbfValue(std::int64_t{-4}));
  EXPECT_EQ(instance(*graph, 10).values[1], NrbfValue(NrbfReference{11}));
  EXPECT_EQ(std::get<NrbfText>(object(*graph, 11)).text, "first");
  EXPECT_EQ(instance(*graph, 20).values[0], NrbfValue(std::int64_t{42}));
  EXPECT_EQ(instance(*graph, 20).values[2], NrbfValue(NrbfNull{}));
  EXPECT_EQ(instance(*graph, 30).values[0], NrbfValue(std::int64_t{7}));
  EXPECT_EQ(*instance(*graph, 30).member("next"), NrbfValue(NrbfReference{20}));
  EXPECT_TRUE(graph->classes.contains(30));
}

TEST(Nrbf, MemberLookupTakesAnExactNameOrAPlusSuffix) {
  const auto bytes = stream([](NrbfWriter& w) {
    // The order of the members matters. "Layer+width" comes before the plain "width", so
    // `member("width")` gives 3, the first match, while `exact_member` passes over it and gives 5.
    // "awidth" must not match, as the suffix has to follow a plus sign.
    test::class_record(w, 1, "L",
                       {{"Layer+width", test::int32_value(3)},
                        {"awidth", test::int32_value(4)},
                        {"width", test::int32_value(5)},
                        {"Layer+properties", test::int32_value(6)}});
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  const NrbfInstance& layer = instance(*graph, 1);
  EXPECT_EQ(*layer.member("width"), NrbfValue(std::int64_t{3}));
  EXPECT_EQ(*layer.exact_member("width"), NrbfValue(std::int64_t{5}));
  EXPECT_EQ(*layer.member("properties"), NrbfValue(std::int64_t{6}));
  EXPECT_EQ(layer.exact_member("properties"), nullptr);
  EXPECT_EQ(layer.member("idth"), nullptr);
}

TEST(Nrbf, PrimitivesDecodeToTheirKinds) {
  struct Case {
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
    NrbfValue expected;
  };
  // Integers other than type 2 widen to a signed 64-bit value, and both floating types to double.
  // Types 12, 13 and 16 keep their 64 bits as they stand, so eight 0xFF bytes of type 16 read as
  // -1. Type 3 takes as many bytes as its UTF-8 lead byte calls for, one to four here.
  const std::vector<Case> cases = {
      {1, {0x02}, true},
      {1, {0x00}, false},
      {2, {0xFE}, std::uint8_t{0xFE}},
      {3, {'A'}, std::string("A")},
      {3, {0xC3, 0xA9}, std::string("é")},
      {3, {0xE2, 0x82, 0xAC}, std::string("€")},
      {3, {0xF0, 0x9F, 0x98, 0x80}, std::string("😀")},
      {5, {4, '1', '.', '2', '5'}, std::string("1.25")},
      {6, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
      {7, {0xFE, 0xFF}, std::int64_t{-2}},
      {8, {0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
      {9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
      {10, {0x80}, std::int64_t{-128}},
      {11, {0, 0, 0xC0, 0x3F}, 1.5},
      {12, {1, 0, 0, 0, 0, 0, 0, 0x80}, std::int64_t{INT64_MIN + 1}},
      {13, {2, 0, 0, 0, 0, 0, 0, 0}, std::int64_t{2}},
      {14, {0xFF, 0xFF}, std::int64_t{65535}},
      {15, {0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{4'294'967'295}},
      {16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
      {17, {}, NrbfNull{}},
      {18, {2, 'h', 'i'}, std::string("hi")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "primitive type " << int{c.type});
    const auto bytes = stream([&](NrbfWriter& w) {
      // Record 2 gives member names but no types, so the value of "v" must be a record of its own:
      // type byte 8, the primitive type, then the raw bytes.
      w.u8(2).i32(1).str("C").i32(1).str("v");
      w.u8(8).u8(c.type).raw(c.bytes);
    });
    const auto graph = parse_nrbf(bytes);
    ASSERT_TRUE(graph) << graph.error().message;
    EXPECT_EQ(instance(*graph, 1).values.at(0), c.expected);
    // Shows that each type consumed exactly its own bytes. A wrong width would shift the position
    // at which MessageEnd is read.
    EXPECT_EQ(graph->end, bytes.size());
  }
}

TEST(Nrbf, StringsTakeASevenBitLengthAndReplaceBadUtf8) {
  const std::string long_text(128, 'x');
  const auto bytes = stream([&](NrbfWriter& w) {
    // Each prefix byte gives seven bits, lowest first, and its high bit says that another follows:
    // 0x80 0x01 is 0 + (1 << 7) = 128.
    w.u8(6).i32(1).u8(0x80).u8(0x01).raw(long_text);
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. Only 0xC3 becomes U+FFFD
    // (EF BF BD), and 0x28 survives as "(".
    w.u8(6).i32(2).u8(2).u8(0xC3).u8(0x28);
    // Five prefix bytes: the fifth's low bits are bits 28 to 34 (here zero).
    w.u8(6).i32(3).u8(0x83).u8(0x80).u8(0x80).u8(0x80).u8(0x00).raw("abc");
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  EXPECT_EQ(std::get<NrbfText>(object(*graph, 1)).text, long_text);
  EXPECT_EQ(std::get<NrbfText>(object(*graph, 2)).text, "\xEF\xBF\xBD(");
  EXPECT_EQ(std::get<NrbfText>(object(*graph, 3)).text, "abc");
}

TEST(Nrbf, ArraysOfPrimitivesObjectsAndStrings) {
  const auto bytes = stream([](NrbfWriter& w) {
    // ArraySinglePrimitive: four Int32, then bytes.
    w.u8(15).i32(1).i32(4).u8(8).i32(1).i32(-2).i32(3).i32(4);
    w.u8(15).i32(2).i32(3).u8(2).u8(9).u8(8).u8(7);
    // A zero-length array accepts any primitive type.
    w.u8(15).i32(3).i32(0).u8(99);
    // ArraySingleObject of five: a null run of three, then two values.
    w.u8(16).i32(4).i32(5).u8(13).u8(3).u8(9).i32(1).u8(8).u8(8).i32(6);
    // A null run that passes the length is kept whole.
    w.u8(16).i32(5).i32(2).u8(14).i32(4);
    // ObjectNullMultiple below 1 and ObjectNullMultiple256 of 0 add nothing.
    w.u8(17).i32(6).i32(1).u8(14).i32(-3).u8(13).u8(0).u8(6).i32(7).str("s");
    // BinaryArray: rank 2 of Int32 (2 × 2), rank 1 of bytes, rank 0, and an
    // offset array with lower bounds of objects.
    w.u8(7).i32(8).u8(2).i32(2).i32(2).i32(2).u8(0).u8(8).i32(1).i32(-2).i32(3).i32(4);
    w.u8(7).i32(9).u8(0).i32(1).i32(3).u8(0).u8(2).u8(1).u8(2).u8(3);
    // With rank 0 there are no lengths to read, and their empty product is 1, so exactly one
    // element follows.
    w.u8(7).i32(10).u8(0).i32(0).u8(0).u8(15).i32(77);
    // The lower bound 5 is read after the length 2 and has to be consumed, but it does not shift
    // the elements: the result still has two, starting at index 0.
    w.u8(7).i32(11).u8(3).i32(1).i32(2).i32(5).u8(1).u8(6).i32(12).str("a").u8(10);
    // A length below zero inside a BinaryArray gives an empty array and reads no element bytes,
    // unlike the single-dimension arrays, where it is an error (see NegativeLength).
    w.u8(7).i32(13).u8(0).i32(2).i32(-5).i32(4).u8(0).u8(2);
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  const std::vector<NrbfValue> ints = {std::int64_t{1}, std::int64_t{-2}, std::int64_t{3}, std::int64_t{4}};
  EXPECT_EQ(elements(*graph, 1), ints);
  EXPECT_EQ(std::get<NrbfBytes>(object(*graph, 2)).bytes, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(elements(*graph, 3).empty());
  const std::vector<NrbfValue> objects = {NrbfNull{}, NrbfNull{}, NrbfNull{}, NrbfReference{1}, std::int64_t{6}};
  EXPECT_EQ(elements(*graph, 4), objects);
  // The array declares two elements but the run holds four nulls, and all four are kept, so the
  // size can exceed the declared length.
  EXPECT_EQ(elements(*graph, 5).size(), 4u);
  EXPECT_EQ(elements(*graph, 6), (std::vector<NrbfValue>{NrbfReference{7}}));
  EXPECT_EQ(elements(*graph, 8), ints);
  EXPECT_EQ(std::get<NrbfBytes>(object(*graph, 9)).bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(elements(*graph, 10), (std::vector<NrbfValue>{std::int64_t{77}}));
  EXPECT_EQ(elements(*graph, 11), (std::vector<NrbfValue>{NrbfReference{12}, NrbfNull{}}));
  EXPECT_TRUE(std::get<NrbfBytes>(object(*graph, 13)).bytes.empty());
}

TEST(Nrbf, LibrariesAreSkippedAndLaterIdsReplaceEarlierObjects) {
  const auto bytes = stream([](NrbfWriter& w) {
    w.library(3, "Lib");
    w.u8(2).i32(1).str("C").i32(1).str("v");
    // Library records may stand between a class and its member value. Both are passed over without
    // filling the slot of "v", which then gets 9.
    w.library(4, "Lib2").library(5, "Lib3").u8(8).u8(8).i32(9);
    w.u8(6).i32(1).str("now a string");
    // The string has taken over object 1, yet class 1 can still be named, because classes are kept
    // apart from objects. The new instance then replaces the string, and `instance_order` lists id
    // 1 twice.
    w.u8(1).i32(1).i32(1).u8(10);
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  EXPECT_EQ(graph->instance_order, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(instance(*graph, 1).values.at(0), NrbfValue(NrbfNull{}));
}

struct FailureCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string message;
  // True when the reader stopped at one of its own bounds, false when the bytes themselves are
  // malformed or cut short.
  bool limit = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NrbfFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(NrbfFailure, EndsWithTheMessage) {
  const auto graph = parse_nrbf(GetParam().bytes);
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message, GetParam().message);
  EXPECT_EQ(graph.error().limit, GetParam().limit);
}

std::vector<FailureCase> nrbf_failure_cases() {
  // Leaves out MessageEnd, so a cut-off value really meets the end of the data and does not take
  // the closing record for content.
  const auto body = [](const std::function<void(NrbfWriter&)>& records) {
    NrbfWriter w;
    w.header(1);
    records(w);
    return w.bytes;
  };
  // `depth` arrays each holding the next one as its only element.
  const auto nested = [&](int depth) {
    return stream([depth](NrbfWriter& w) {
      for (int i = 0; i < depth; ++i) w.u8(16).i32(i + 1).i32(1);
      w.u8(10);
    });
  };
  // An "unsupported record type" offset lies just past the type byte: 17 + 1 = 18 for the first
  // record. An "unexpected end" offset is where the failed read began. In Int32sPastEnd the
  // elements start at 17 + 1 + 4 + 4 + 1 = 27 and two of them fit, so the third fails at 35.
  std::vector<FailureCase> cases = {
      {"Empty", {}, "unexpected end at byte 0"},
      {"NoHeader", {5, 0, 0, 0}, "missing serialization header at byte 1"},
      {"HeaderCut", {0, 1, 0, 0, 0, 0xFF}, "unexpected end at byte 5"},
      {"NoMessageEnd", body([](NrbfWriter&) {}), "unexpected end at byte 17"},
      {"SecondHeader", stream([](NrbfWriter& w) { w.header(1); }), "unsupported record type 0 at byte 18"},
      {"ValueRecordAtTopLevel", stream([](NrbfWriter& w) { w.u8(9).i32(1); }), "unsupported record type 9 at byte 18"},
      {"MessageEndAsValue", stream([](NrbfWriter& w) { w.u8(16).i32(1).i32(1).u8(11); }),
       "unsupported record type 11 at byte 27"},
      {"MethodCall", stream([](NrbfWriter& w) { w.u8(21); }), "unsupported record type 21 at byte 18"},
      {"UnknownClass", stream([](NrbfWriter& w) { w.u8(1).i32(2).i32(3); }), "unknown class 3"},
      {"NegativeMemberCount", stream([](NrbfWriter& w) { w.u8(2).i32(1).str("C").i32(-1); }), "negative member count"},
      {"NegativeRank", stream([](NrbfWriter& w) { w.u8(7).i32(1).u8(0).i32(-1); }), "negative rank"},
      {"NegativeLength", stream([](NrbfWriter& w) { w.u8(17).i32(1).i32(-1); }), "negative length"},
      {"UnknownMemberType", stream([](NrbfWriter& w) { w.u8(4).i32(1).str("C").i32(2).str("a").str("b").u8(1).u8(8); }),
       "unknown member type at byte 34"},
      {"PrimitiveType4", stream([](NrbfWriter& w) { w.u8(15).i32(1).i32(1).u8(4).u8(0); }),
       "unknown primitive type at byte 27"},
      {"PrimitiveType19", stream([](NrbfWriter& w) { w.u8(2).i32(1).str("C").i32(1).str("v").u8(8).u8(19); }),
       "unknown primitive type at byte 32"},
      {"StringPastEnd", body([](NrbfWriter& w) { w.u8(6).i32(1).u8(10).raw("abc"); }), "unexpected end at byte 23"},
      {"BytesPastEnd", body([](NrbfWriter& w) { w.u8(15).i32(1).i32(1000).u8(2).raw("abc"); }),
       "unexpected end at byte 27"},
      {"Int32sPastEnd", body([](NrbfWriter& w) { w.u8(15).i32(1).i32(2'000'000'000).u8(8).i32(1).i32(2); }),
       "unexpected end at byte 35"},
      {"HugeRankProduct", body([](NrbfWriter& w) {
         // The product of the three lengths does not fit in 64 bits, so it must not wrap round to
         // a small count. The expected result is a failed read at byte 41, where the elements
         // would begin.
         w.u8(7).i32(1).u8(2).i32(3).i32(INT32_MAX).i32(INT32_MAX).i32(INT32_MAX).u8(0).u8(2);
       }),
       "unexpected end at byte 41"},
      {"CharPastEnd", body([](NrbfWriter& w) { w.u8(15).i32(1).i32(1).u8(3).u8(0xE2).u8(0x82); }),
       "unexpected end at byte 27"},
      // The reader's own bounds.
      {"NestedTooDeeply", nested(nrbf_max_depth + 1), "the object graph is nested too deeply", true},
      {"HugeNullRun", stream([](NrbfWriter& w) { w.u8(16).i32(1).i32(1).u8(14).i32(INT32_MAX); }),
       "the object graph holds more values than the file can", true},
      {"HugeNullPrimitiveArray", stream([](NrbfWriter& w) { w.u8(15).i32(1).i32(INT32_MAX).u8(17); }),
       "the object graph holds more values than the file can", true},
      {"ManyInstancesOfAWideClass", stream([](NrbfWriter& w) {
         // A class of 200 Null-typed primitive members costs no bytes per member.
         w.u8(4).i32(1).str("W").i32(200);
         for (int i = 0; i < 200; ++i) w.str("m");
         for (int i = 0; i < 200; ++i) w.u8(0);
         for (int i = 0; i < 200; ++i) w.u8(17);
         // Each instance costs 9 bytes but yields 200 nulls, so about 1,700 bytes of stream would
         // expand to over 20,000 values.
         for (int i = 0; i < 100; ++i) w.u8(1).i32(2 + i).i32(1);
       }),
       "the object graph holds more values than the file can", true},
  };
  return cases;
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, NrbfFailure, testing::ValuesIn(nrbf_failure_cases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Nrbf, NestingUpToTheLimitIsRead) {
  const auto bytes = stream([](NrbfWriter& w) {
    // Exactly `nrbf_max_depth` levels must pass, while NestedTooDeeply fails with one more. Change
    // the two together if the way depth is counted changes.
    for (int i = 0; i < nrbf_max_depth; ++i) w.u8(16).i32(i + 1).i32(1);
    w.u8(10);
  });
  const auto graph = parse_nrbf(bytes);
  ASSERT_TRUE(graph) << graph.error().message;
  // One object for each array. The null inside the innermost one has no id and adds none.
  EXPECT_EQ(graph->objects.size(), static_cast<std::size_t>(nrbf_max_depth));
}

}  // namespace
}  // namespace kyr_io
