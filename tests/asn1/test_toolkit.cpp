// The DER toolkit: element reader, contents splitter, element writer, OIDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/asn1.h"
#include "common/der.h"
#include "codec/record.h"
#include "der_helpers.h"

using namespace dertest;

namespace {

// Appends n copies of fill to a hand-written header. The caller has to keep n in step with the
// length octets in head: 04 81 80 with n = 128 gives a complete element of 131 bytes, while n =
// 127 gives one that ends a byte short of what it declares.
Bytes Repeat(Bytes head, size_t n, unsigned char fill = 0xAB) {
  head.insert(head.end(), n, fill);
  return head;
}

// ---- CASN1String --------------------------------------------------------------

struct ReadCase {
  const char* name;
  Bytes bytes;
  bool ok;
  // Universal types come back without the constructed bit, so 30 reads as 16 and 31 as 17, while
  // context tags keep the whole octet, so A0 reads as 160. After a failure this is still the type
  // if the identifier was accepted and only the length was refused, and 0 if the identifier itself
  // was refused.
  int32_t type;     // after the read, also on failure
  int32_t length;   // content length on success
  // Distance from the start of the element to its contents, which equals the header size: 2 for
  // the short form, 3, 4 and 5 for 81, 82 and 83.
  int valueOffset;  // -1: value null
};

class ElementRead : public ::testing::TestWithParam<ReadCase> {};

// Reads one element per row and checks the return code, the type, the values handed out by
// GetValue and the public members behind them. On success the contents must point into the input
// buffer itself, so that buffer has to outlive any use of them.
TEST_P(ElementRead, ReadsHeaderWithinTheBuffer) {
  const ReadCase& c = GetParam();
  Exact buf(c.bytes);
  PKI_DATA element = buf.data();
  CASN1String s;
  const int32_t rc = s.SetData(&element);
  EXPECT_EQ(rc, c.ok ? 0 : -1);
  EXPECT_EQ(s.GetType(), c.type);
  // A length of -7 and a pointer to the variable itself cannot come from a read, so a failed
  // GetValue that wrote to its output would show up in the comparison with before.
  PKI_DATA out = {-7, reinterpret_cast<unsigned char*>(&out)};
  const PKI_DATA before = out;
  EXPECT_EQ(s.GetValue(&out), c.ok);
  if (c.ok) {
    EXPECT_EQ(out.length, c.length);
    // Empty contents are reported as a null pointer, not as a pointer just behind the header, so
    // callers must look at the length before they follow the value.
    if (c.valueOffset < 0) {
      EXPECT_EQ(out.value, nullptr);
    } else {
      EXPECT_EQ(out.value, buf.get() + c.valueOffset);
    }
    // Holds because each successful row consists of exactly one element with nothing behind it.
    EXPECT_EQ(s.GetTotalLength(), static_cast<int32_t>(c.bytes.size()));
  } else {
    EXPECT_EQ(out.length, before.length);
    EXPECT_EQ(out.value, before.value);
    // Nothing that a caller reading the members directly could follow.
    EXPECT_EQ(s.m_nLength, 0);
    EXPECT_EQ(s.m_pValue, nullptr);
  }
}

// The lengths sit on the borders of the forms: 127 is the last short one, 128 needs 81, 256 needs
// 82 and 65536 needs 83. Length84 declares 1 in four octets and does carry one content byte, so it
// is refused for its form and not for running past the buffer. PrimitiveSequence is tag 16 without
// the constructed bit. The row names become part of the test names and must stay unique and free
// of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, ElementRead,
    ::testing::Values(
        ReadCase{"Null", Hex("05 00"), true, 5, 0, -1},
        ReadCase{"Integer", Hex("02 01 05"), true, 2, 1, 2},
        ReadCase{"Sequence", Hex("30 03 02 01 05"), true, 16, 3, 2},
        ReadCase{"Set", Hex("31 00"), true, 17, 0, -1},
        ReadCase{"Context0", Hex("A0 01 00"), true, 160, 1, 2},
        ReadCase{"Context3", Hex("A3 00"), true, 163, 0, -1},
        ReadCase{"Short127", Repeat(Hex("04 7F"), 127), true, 4, 127, 2},
        ReadCase{"Long81", Repeat(Hex("30 81 80"), 128), true, 16, 128, 3},
        ReadCase{"Long82", Repeat(Hex("04 82 01 00"), 256), true, 4, 256, 4},
        ReadCase{"Long83", Repeat(Hex("04 83 01 00 00"), 65536), true, 4, 65536, 5},
        // Non-minimal, still a readable length: contents empty, value null.
        ReadCase{"Long81Empty", Hex("04 81 00"), true, 4, 0, -1},
        ReadCase{"Length84", Hex("04 84 00 00 00 01 00"), false, 4, 0, -1},
        ReadCase{"Length80", Hex("30 80 05 00 00 00"), false, 16, 0, -1},
        ReadCase{"LengthFF", Hex("04 FF"), false, 4, 0, -1},
        ReadCase{"IdentifierZero", Hex("00 00"), false, 0, 0, -1},
        ReadCase{"HighTagForm", Hex("1F 81 00 00"), false, 0, 0, -1},
        ReadCase{"PrimitiveSequence", Hex("10 00"), false, 0, 0, -1},
        ReadCase{"ContentsPastBuffer", Hex("04 05 01 02"), false, 4, 0, -1},
        ReadCase{"LongContentsPastBuffer", Repeat(Hex("04 81 80"), 127), false, 4, 0, -1},
        ReadCase{"OnlyIdentifier", Hex("04"), false, 4, 0, -1},
        ReadCase{"TruncatedLong82", Hex("04 82 01"), false, 4, 0, -1},
        ReadCase{"TruncatedLong83", Hex("30 83 00 00"), false, 16, 0, -1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A null pointer with a positive length, a null argument, and a valid pointer with a length of
// zero or less are all refused with -1. A refused read also leaves GetValue returning false, so
// the uninitialized out is not looked at here.
TEST(Toolkit, ElementReadWithoutBytes) {
  CASN1String s;
  PKI_DATA empty = {5, nullptr};
  EXPECT_EQ(s.SetData(&empty), -1);
  EXPECT_EQ(s.SetData(nullptr), -1);
  PKI_DATA out;
  EXPECT_FALSE(s.GetValue(&out));

  // A buffer whose declared length is zero or negative holds no element.
  unsigned char bytes[] = {0x05, 0x00};
  PKI_DATA none = {0, bytes};
  EXPECT_EQ(s.SetData(&none), -1);
  none.length = -3;
  EXPECT_EQ(s.SetData(&none), -1);
}

// Trailing bytes are no error for the element reader. GetTotalLength gives 3 of the 5 bytes, one
// identifier, one length octet and one content byte, which is how far a caller has to step to
// reach whatever follows.
TEST(Toolkit, ElementReadTakesTheFirstElementOfALongerBuffer) {
  Exact buf(Hex("02 01 05 FF FF"));
  PKI_DATA element = buf.data();
  CASN1String s;
  PKI_DATA out;
  ASSERT_EQ(s.SetData(&element), 0);
  ASSERT_TRUE(s.GetValue(&out));
  EXPECT_EQ(ToHex(out), "05");
  EXPECT_EQ(s.GetTotalLength(), 3);
  EXPECT_FALSE(s.GetValue(nullptr));
}

// The tests read the members directly, so a new object must already hold zeros and null pointers
// before its first SetData.
TEST(Toolkit, ConstructionAndDestructionLeaveNothingBehind) {
  CASN1String s;
  EXPECT_EQ(s.m_nType, 0);
  EXPECT_EQ(s.m_pData, nullptr);
  EXPECT_EQ(s.m_nLength, 0);
  EXPECT_EQ(s.m_pValue, nullptr);
  CASN1Name n;
  EXPECT_EQ(n.GetSubStringCount(), 0);
  EXPECT_EQ(n.m_pItems, nullptr);
}

// ---- CASN1Name ----------------------------------------------------------------

struct SplitCase {
  const char* name;
  Bytes contents;
  bool ok;
  // Length of each child as a whole, header included: 02 01 01 counts as 3 and 05 00 as 2.
  std::vector<int32_t> childLengths;  // on success
};

class ContentsSplit : public ::testing::TestWithParam<SplitCase> {};

// The return convention differs from the element reader: CASN1Name::SetData gives 1 for success
// and 0 for failure, where CASN1String::SetData gives 0 and -1. Swapping the two checks would turn
// refusals into successes.
TEST_P(ContentsSplit, SplitsOnlyWhatLiesInsideTheContents) {
  const SplitCase& c = GetParam();
  Exact buf(c.contents);
  PKI_DATA contents = buf.data();
  CASN1Name name;
  EXPECT_EQ(name.SetData(&contents), c.ok ? 1 : 0);
  if (!c.ok) {
    // A failure is all or nothing: children that were read before the bad one are not offered
    // either.
    EXPECT_EQ(name.GetSubStringCount(), 0);
    return;
  }
  // Must stop the test on a mismatch, since the loop below uses the expected count as its range of
  // indexes.
  ASSERT_EQ(name.GetSubStringCount(), static_cast<int32_t>(c.childLengths.size()));
  // Children lie back to back without gaps, so each one starts where the one before it ended. In
  // ThreeChildren the lengths 3, 2 and 4 put them at offsets 0, 3 and 5.
  const unsigned char* expected = buf.get();
  for (size_t i = 0; i < c.childLengths.size(); ++i) {
    PKI_DATA child;
    ASSERT_EQ(name.GetSubString(static_cast<int32_t>(i), &child), 0);
    EXPECT_EQ(child.value, expected) << i;
    EXPECT_EQ(child.length, c.childLengths[i]) << i;
    expected += c.childLengths[i];
  }
}

// Several refused rows begin with the good child 02 01 01, so the error is found only after one
// child has been accepted. Nested gives 5 and 2 because the split goes one level deep: the integer
// inside the sequence is not listed. Empty contents are a success with no children.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, ContentsSplit,
    ::testing::Values(
        SplitCase{"ThreeChildren", Hex("02 01 01 05 00 04 02 AA BB"), true, {3, 2, 4}},
        SplitCase{"NullOccupiesTwoBytes", Hex("05 00 05 00"), true, {2, 2}},
        SplitCase{"LongForm", Repeat(Hex("04 81 80"), 128), true, {131}},
        SplitCase{"NonMinimalEmpty", Hex("04 81 00 05 00"), true, {3, 2}},
        SplitCase{"Nested", Hex("30 03 02 01 07 31 00"), true, {5, 2}},
        SplitCase{"Empty", Bytes(), true, {}},
        SplitCase{"ChildPastParent", Hex("02 01 01 04 05 01"), false, {}},
        SplitCase{"LastChildOneBytePast", Hex("04 02 AA"), false, {}},
        SplitCase{"IdentifierZero", Hex("02 01 01 00 00 05 00"), false, {}},
        SplitCase{"RejectedLengthForm", Hex("02 01 01 04 84 00 00 00 01 00"), false, {}},
        SplitCase{"IndefiniteLength", Hex("30 80 05 00 00 00"), false, {}},
        SplitCase{"TruncatedHeaderIdentifierOnly", Hex("02 01 01 04"), false, {}},
        SplitCase{"TruncatedLongLength", Hex("02 01 01 04 82 01"), false, {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(Toolkit, SplitOfAPartOfABuffer) {
  // Only the first 3 bytes are the contents: the child behind them is not read.
  Exact buf(Hex("02 01 01 02 01 02"));
  PKI_DATA contents = {3, buf.get()};
  CASN1Name name;
  ASSERT_EQ(name.SetData(&contents), 1);
  EXPECT_EQ(name.GetSubStringCount(), 1);
  // A child that crosses the given length is refused even though the buffer goes on.
  contents.length = 4;
  // Four bytes leave only the identifier 02 of the second child, without its length octet.
  EXPECT_EQ(name.SetData(&contents), 0);
}

TEST(Toolkit, SplitRefusesMissingContents) {
  CASN1Name name;
  EXPECT_EQ(name.SetData(nullptr), 0);
  PKI_DATA noBytes = {3, nullptr};
  EXPECT_EQ(name.SetData(&noBytes), 0);
  // A length below zero counts as empty contents and succeeds even with a null pointer, whereas a
  // positive length with a null pointer is refused. The element reader is stricter and refuses
  // zero and negative lengths.
  PKI_DATA negative = {-1, nullptr};
  EXPECT_EQ(name.SetData(&negative), 1);
  EXPECT_EQ(name.GetSubStringCount(), 0);
}

TEST(Toolkit, SubStringOutsideTheChildren) {
  Exact buf(Hex("02 01 01 05 00"));
  PKI_DATA contents = buf.data();
  CASN1Name name;
  ASSERT_EQ(name.SetData(&contents), 1);
  // With two children the valid indexes are 0 and 1, so 2 is the first one past the end. The 77
  // shows that a refused index leaves the output as it was.
  for (int32_t index : {-1, 2, 1000}) {
    PKI_DATA out = {77, nullptr};
    EXPECT_EQ(name.GetSubString(index, &out), -1);
    EXPECT_EQ(out.length, 77);
    EXPECT_EQ(out.value, nullptr);
  }
  EXPECT_EQ(name.GetSubString(0, nullptr), -1);
}

// One CASN1Name can be used for several splits. Each SetData replaces the earlier list, also when
// it fails, so children fetched by index belong to the latest call.
TEST(Toolkit, SplitAgainDropsThePreviousChildren) {
  Exact first(Hex("02 01 01 05 00 05 00"));
  Exact second(Hex("04 00"));
  PKI_DATA a = first.data(), b = second.data();
  CASN1Name name;
  ASSERT_EQ(name.SetData(&a), 1);
  EXPECT_EQ(name.GetSubStringCount(), 3);
  ASSERT_EQ(name.SetData(&b), 1);
  EXPECT_EQ(name.GetSubStringCount(), 1);
  PKI_DATA child;
  EXPECT_EQ(name.GetSubString(0, &child), 0);
  EXPECT_EQ(child.value, second.get());
  // A failed split leaves no children from before.
  Exact bad(Hex("04 03 00"));
  PKI_DATA c = bad.data();
  EXPECT_EQ(name.SetData(&c), 0);
  EXPECT_EQ(name.GetSubString(0, &child), -1);
}

// ---- CASN1Builder -------------------------------------------------------------

Bytes EncodeWith(CASN1Builder& b, int32_t type) {
  // Encode works in two passes: with a null output it only reports the size, and with a buffer it
  // writes the element. The caller allocates between the two, so both calls must report the same
  // length and no child may be added in between. m_nTotal is the size of the whole element, header
  // included.
  PKI_DATA size = {0, nullptr};
  EXPECT_EQ(b.Encode(type, nullptr, &size), 0);
  EXPECT_EQ(b.m_nTotal, size.length);
  Bytes out(static_cast<size_t>(size.length));
  PKI_DATA again = {0, nullptr};
  EXPECT_EQ(b.Encode(type, out.data(), &again), 0);
  EXPECT_EQ(again.length, size.length);
  return out;
}

// Encode turns the type into the identifier octet and sets the constructed bit for sequence, set
// and context types, but not for an octet string. Without children the length octet is 00, so the
// smallest element is two bytes.
TEST(Toolkit, BuilderWithoutChildren) {
  CASN1Builder b;
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_SEQUENCE)), "3000");
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_OCTET_STRING)), "0400");
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_SET)), "3100");
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_CONTEXT_0)), "A000");
}

TEST(Toolkit, BuilderWritesChildrenInOrder) {
  const Bytes one = Hex("02 01 01"), null = Hex("05 00");
  const PKI_DATA c1 = ReadOnlyRecord(one.data(), 3);
  const PKI_DATA c2 = ReadOnlyRecord(null.data(), 2);
  CASN1Builder b;
  EXPECT_EQ(b.AddChild(&c1), 0);
  EXPECT_EQ(b.AddChild(&c2), 0);
  // The children's bytes, 3 and 2, are joined unchanged in the order they were added, so the
  // length octet is 05 and the element is 7 bytes long.
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_SEQUENCE)), "3005020101" "0500");
  // The result's value is the caller's: Encode leaves it alone.
  unsigned char marker;
  PKI_DATA result = {0, &marker};
  EXPECT_EQ(b.Encode(ASN1_SET, nullptr, &result), 0);
  EXPECT_EQ(result.value, &marker);
  EXPECT_EQ(result.length, 7);
  // Clear keeps the builder usable.
  b.Clear();
  EXPECT_EQ(b.m_nTotal, 0);
  EXPECT_EQ(b.m_pHead, nullptr);
  EXPECT_EQ(b.AddChild(&c2), 0);
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_CONTEXT_3)), "A3020500");
}

TEST(Toolkit, BuilderRefusesBadChildren) {
  CASN1Builder b;
  EXPECT_EQ(b.AddChild(nullptr), -1);
  PKI_DATA negative = {-1, nullptr};
  EXPECT_EQ(b.AddChild(&negative), -1);
  PKI_DATA noBytes = {4, nullptr};
  EXPECT_EQ(b.AddChild(&noBytes), -1);
  // A zero length makes the null pointer acceptable, and such a child adds no bytes. The 0400
  // below also shows that the three refused children left nothing in the builder.
  PKI_DATA empty = {0, nullptr};
  EXPECT_EQ(b.AddChild(&empty), 0);
  EXPECT_EQ(ToHex(EncodeWith(b, ASN1_OCTET_STRING)), "0400");
}

// Pairs of lengths on both sides of each change of form, up to 16777215, the largest number that
// fits three length octets. The header grows from 2 to 5 bytes along the way.
TEST(Toolkit, BuilderLengthForms) {
  struct Case {
    int32_t n;
    const char* header;  // identifier 04 and length octets
  };
  const Case cases[] = {{0, "0400"},          {127, "047F"},        {128, "048180"},
                        {255, "0481FF"},      {256, "04820100"},    {65535, "0482FFFF"},
                        {65536, "0483010000"}, {16777215, "0483FFFFFF"}};
  for (const Case& c : cases) {
    Bytes contents(static_cast<size_t>(c.n), 0x5A);
    PKI_DATA child = {c.n, contents.data()};
    CASN1Builder b;
    ASSERT_EQ(b.AddChild(&child), 0);
    const Bytes out = EncodeWith(b, ASN1_OCTET_STRING);
    const Bytes header = Hex(c.header);
    // m_nHeaderLen counts the identifier as well as the length octets: 65536 gives 04 83 01 00 00,
    // which is 5.
    EXPECT_EQ(b.m_nHeaderLen, static_cast<int32_t>(header.size())) << c.n;
    // Has to stop the test on a mismatch, because the comparisons below read out by the sizes of
    // header and contents.
    ASSERT_EQ(out.size(), header.size() + contents.size()) << c.n;
    EXPECT_EQ(ToHex(out.data(), header.size()), c.header) << c.n;
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), out.begin() + header.size())) << c.n;
  }
}

TEST(Toolkit, BuilderRefusesContentsWithoutLengthForm) {
  // 2^24 bytes: split over two children so that only the sum is too long.
  Bytes half(1u << 23, 0x00);
  PKI_DATA child = {static_cast<int32_t>(half.size()), half.data()};
  CASN1Builder b;
  ASSERT_EQ(b.AddChild(&child), 0);
  ASSERT_EQ(b.AddChild(&child), 0);
  PKI_DATA result = {-5, nullptr};
  EXPECT_EQ(b.Encode(ASN1_OCTET_STRING, nullptr, &result), -1);
  // A refused Encode leaves the caller's length alone, so the return code must be tested before
  // the length is used.
  EXPECT_EQ(result.length, -5);
  EXPECT_EQ(b.SetLength(1 << 24), -1);
  EXPECT_EQ(b.SetLength(-1), -1);
  // A valid length is accepted after refused ones. 200 is above 127 and needs the form 81 C8, so
  // the header is 3 bytes.
  EXPECT_EQ(b.SetLength(200), 0);
  EXPECT_EQ(b.m_nHeaderLen, 3);
}

// The builder is a surface over the shared writer: the same elements give the
// same bytes, at every length form the builder has.
TEST(Toolkit, BuilderWritesWhatTheWriterWrites) {
  // The inner and the outer element can need different forms. For n = 127 the octet string has the
  // short header 04 7F and is 129 bytes long; with the NULL the sequence holds 131 bytes and
  // already needs 81 83.
  for (size_t n : {size_t{0}, size_t{5}, size_t{127}, size_t{128}, size_t{300}, size_t{70000}}) {
    const Bytes contents(n, 0x3C);
    Bytes fromWriter;
    der::Writer w(&fromWriter);
    // Open returns the handle that Close needs, and the sequence must be closed before fromWriter
    // is compared.
    const size_t seq = w.Open(der::kSequence);
    w.Add(der::kOctetString, contents.data(), contents.size());
    w.AddNull();
    ASSERT_TRUE(w.Close(seq));

    const PKI_DATA child = ReadOnlyRecord(contents.data(), static_cast<int32_t>(n));
    CASN1Builder b;
    ASSERT_EQ(b.AddChild(&child), 0);
    const Bytes octets = EncodeWith(b, ASN1_OCTET_STRING);
    const Bytes null = Hex("05 00");
    const PKI_DATA c1 = ReadOnlyRecord(octets.data(), static_cast<int32_t>(octets.size()));
    const PKI_DATA c2 = ReadOnlyRecord(null.data(), 2);
    // The builder still holds the raw contents as a child and would write them ahead of c1.
    // Clearing it does not disturb c1, which points into octets, a separate buffer.
    b.Clear();
    ASSERT_EQ(b.AddChild(&c1), 0);
    ASSERT_EQ(b.AddChild(&c2), 0);
    EXPECT_EQ(ToHex(EncodeWith(b, ASN1_SEQUENCE)), ToHex(fromWriter)) << n;
  }
}

// ---- EncodeOID / DecodeOID ----------------------------------------------------

struct OidCase {
  const char* text;
  // Only the content octets, without the identifier 06 and the length.
  const char* der;
};

class OidPair : public ::testing::TestWithParam<OidCase> {};

// Checks both directions with the same pattern: a null value asks for the size, then a buffer of
// exactly that size is filled. A single byte too many would not fit.
TEST_P(OidPair, EncodesAndDecodes) {
  const OidCase& c = GetParam();
  const std::string text = c.text;
  const Bytes der = Hex(c.der);
  // Size query, then the octets; the NUL counted or not gives the same.
  for (int32_t textLength : {static_cast<int32_t>(text.size()), static_cast<int32_t>(text.size() + 1)}) {
    PKI_DATA size = {0, nullptr};
    ASSERT_EQ(EncodeOID(&size, textLength, text.c_str()), 0) << text;
    EXPECT_EQ(size.length, static_cast<int32_t>(der.size()));
    Exact out(Bytes(der.size(), 0));
    PKI_DATA o = out.data();
    ASSERT_EQ(EncodeOID(&o, textLength, text.c_str()), 0);
    EXPECT_EQ(ToHex(o), ToHex(der));
  }
  Exact contents(der);
  PKI_DATA size = {0, nullptr};
  ASSERT_EQ(DecodeOID({contents.get(), der.size()}, &size), 0);
  EXPECT_EQ(size.length, static_cast<int32_t>(text.size()));
  Exact textOut(Bytes(text.size(), 0));  // exactly the text, no room for a terminator
  PKI_DATA t = textOut.data();
  ASSERT_EQ(DecodeOID({contents.get(), der.size()}, &t), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(textOut.get()), textOut.size()), text);
}

// The first two arcs share one subidentifier, 40 times the first plus the second: 1.2 gives 42 or
// 2A, and 2.999 gives 1079, which takes two octets, 88 37. Subidentifiers are written in groups of
// seven bits with the high bit set on all but the last, so 840 = 6 * 128 + 72 becomes 86 48. The
// arcs 127, 128 and 16384 sit where one, two and three octets begin or end.
INSTANTIATE_TEST_SUITE_P(Toolkit, OidPair,
                         ::testing::Values(OidCase{"1.2.840.113549.1.7.2", "2A 86 48 86 F7 0D 01 07 02"},
                                           OidCase{"1.2.840.113549.1.1.5", "2A 86 48 86 F7 0D 01 01 05"},
                                           OidCase{"1.2.156.10197.1.301.1", "2A 81 1C CF 55 01 82 2D 01"},
                                           OidCase{"1.2.156.10197.6.1.4.2.1", "2A 81 1C CF 55 06 01 04 02 01"},
                                           OidCase{"2.5.4.3", "55 04 03"},
                                           OidCase{"1.2.127", "2A 7F"},
                                           OidCase{"1.2.128", "2A 81 00"},
                                           OidCase{"1.2.16384", "2A 81 80 00"},
                                           OidCase{"0.9.2342.19200300.100.1.25", "09 92 26 89 93 F2 2C 64 01 19"},
                                           OidCase{"2.999.3", "88 37 03"},
                                           OidCase{"1.39", "4F"},
                                           OidCase{"1.3.14.3.2.26", "2B 0E 03 02 1A"}));

TEST(Toolkit, EncodeOidStopsAtTheGivenLength) {
  PKI_DATA size = {0, nullptr};
  // "2.5.4.3" cut to "2.5.4".
  ASSERT_EQ(EncodeOID(&size, 5, "2.5.4.3"), 0);
  EXPECT_EQ(size.length, 2);
  unsigned char out[2];
  // The length is 0 on entry and the octets are still written, so it does not act as a capacity.
  // The caller must provide enough room, here 2 bytes: 2 * 40 + 5 = 55 and 04.
  PKI_DATA o = {0, out};
  EncodeOID(&o, 5, "2.5.4.3");
  EXPECT_EQ(ToHex(out, 2), "5504");
}

TEST(Toolkit, EncodeOidRefusesWhatItCannotHold) {
  // Leading zeros are accepted: the last arc is simply 5, so this text tests the limit on
  // characters and not the one on values.
  const std::string at255 = "1.2." + std::string(250, '0') + "5";  // 255 characters
  ASSERT_EQ(at255.size(), 255u);
  // Two arcs here and thirty from the loop make 32, the most that is accepted.
  std::string arcs32 = "1.2";
  for (int i = 0; i < 30; ++i) arcs32 += ".1";
  const std::string arcs33 = arcs32 + ".1";
  // Six arcs of 2^64 - 1: ten octets each, more than 32 in all.
  std::string huge = "2.5";
  // Each added arc needs ten octets, as 64 bits do not fit nine groups of seven. With one octet
  // for 2.5 that makes 41, while the text stays well under 255 characters and has only six arcs,
  // so the encoded size alone causes the refusal.
  for (int i = 0; i < 4; ++i) huge += ".18446744073709551615";
  struct Case {
    std::string text;
    bool ok;
  };
  // The first arc may be 0, 1 or 2, and under 0 and 1 the second may not exceed 39, since 1.40
  // would give 80, the same number as 2.0. Under 2 there is no such bound. At least two arcs are
  // required, and empty arcs or other characters are refused.
  const Case cases[] = {
      {at255, true},           {at255 + "0", false}, {arcs32, true},    {arcs33, false},
      {huge, false},           {"1", false},         {"", false},       {"1..2", false},
      {"1.2.", false},         {".1.2", false},      {"1.2a", false},   {"a.b", false},
      {"3.1", false},          {"1.40", false},      {"0.39", true},    {"2.40", true},
      {"1.2.99999999999999999999", false},  // over 64 bits
  };
  for (const Case& c : cases) {
    // Eight spare bytes behind the largest allowed encoding, filled with a pattern, reveal a write
    // past the limit.
    unsigned char guard[kOidMaxEncoded + 8];
    std::memset(guard, 0xEE, sizeof guard);
    PKI_DATA out = {123, guard};
    const int32_t rc = EncodeOID(&out, static_cast<int32_t>(c.text.size()), c.text.c_str());
    EXPECT_EQ(rc, c.ok ? 0 : -1) << c.text;
    if (c.ok) {
      EXPECT_LE(out.length, kOidMaxEncoded);
    } else {
      // Here a failure sets the length to 0, unlike Encode and GetValue, which leave it alone. The
      // buffer stays untouched, so nothing is written until the whole text has been accepted.
      EXPECT_EQ(out.length, 0) << c.text;
      EXPECT_EQ(guard[0], 0xEE) << c.text;
    }
    EXPECT_EQ(guard[kOidMaxEncoded], 0xEE) << c.text;
  }
  PKI_DATA out = {0, nullptr};
  EXPECT_EQ(EncodeOID(&out, -1, "1.2"), -1);
  EXPECT_EQ(EncodeOID(&out, 3, nullptr), -1);
  EXPECT_EQ(EncodeOID(nullptr, 3, "1.2"), -1);
}

TEST(Toolkit, DecodeOidRefusesWhatItCannotRead) {
  // 128 subidentifiers 0x7F: "2.47" and 127 times ".127", over 255 characters.
  const Bytes longText(128, 0x7F);
  // 77 subidentifiers: "2.47" + 76 * ".127" = 308 characters; 63: 4 + 62*4 = 252.
  const Bytes fits(63, 0x7F);
  struct Case {
    const char* name;
    Bytes contents;
    bool ok;
  };
  // The truncated rows end on an octet whose high bit announces another one. Over64Bits carries
  // eleven groups of seven bits, 77 in all, in its second subidentifier. TextTooLong would need 4
  // + 127 * 4 = 512 characters.
  const Case cases[] = {
      {"Truncated", Hex("2A 86"), false},
      {"TruncatedAfterArcs", Hex("2A 86 48 86"), false},
      {"Over64Bits", Hex("2A FF FF FF FF FF FF FF FF FF FF 7F"), false},
      {"TextTooLong", longText, false},
      {"TextFits", fits, true},
  };
  for (const Case& c : cases) {
    Exact contents(c.contents);
    char text[kOidMaxText + 8];
    std::memset(text, 'Z', sizeof text);
    PKI_DATA out = {55, reinterpret_cast<unsigned char*>(text)};
    EXPECT_EQ(DecodeOID({contents.get(), contents.size()}, &out), c.ok ? 0 : -1) << c.name;
    if (c.ok) {
      EXPECT_LE(out.length, kOidMaxText) << c.name;
    } else {
      EXPECT_EQ(out.length, 0) << c.name;
      // The text is left untouched on failure, even when the error comes after readable arcs, as
      // in TruncatedAfterArcs.
      EXPECT_EQ(text[0], 'Z') << c.name;
    }
    EXPECT_EQ(text[kOidMaxText], 'Z') << c.name;
  }
  PKI_DATA out = {0, nullptr};
  const unsigned char one = 0x2A;
  // Empty contents are refused, because even the shortest identifier has one octet.
  EXPECT_EQ(DecodeOID({&one, 0}, &out), -1);
  EXPECT_EQ(DecodeOID({nullptr, 1}, &out), -1);
  EXPECT_EQ(DecodeOID({&one, 1}, nullptr), -1);
  ASSERT_EQ(DecodeOID({&one, 1}, &out), 0);
  EXPECT_EQ(out.length, 3);  // "1.2"
}

// The usual reading pattern over a real structure: every element readable,
// every child inside its parent, down to the leaves.
int WalkAll(const PKI_DATA& element, int depth) {
  // Returns the number of leaves below the element, or -1 as soon as any element or contents
  // cannot be read. SetData must succeed before GetValue has anything to give.
  CASN1String s;
  PKI_DATA contents;
  if (s.SetData(&element) != 0 || !s.GetValue(&contents)) return -1;
  int leaves = 0;
  // Taken from the raw octet because GetType drops the constructed bit for universal types, and
  // that bit decides whether to descend.
  const int32_t id = element.value[0];
  // An empty constructed element counts as a leaf too; its contents pointer is null and there is
  // nothing to split.
  if ((id & 0x20) == 0 || contents.length == 0) return 1;
  CASN1Name name;
  if (!name.SetData(&contents)) return -1;
  for (int32_t i = 0; i < name.GetSubStringCount(); ++i) {
    PKI_DATA child;
    name.GetSubString(i, &child);
    // Both ends are checked, so a child can neither start before its parent's contents nor run
    // past them.
    EXPECT_GE(child.value, contents.value);
    EXPECT_LE(child.value + child.length, contents.value + contents.length);
    const int n = WalkAll(child, depth + 1);
    // Passed up unchanged, since adding it to the sum would hide the failure behind a slightly
    // smaller count.
    if (n < 0) return -1;
    leaves += n;
  }
  return leaves;
}

TEST(Toolkit, WalksACertificate) {
  const Bytes bytes = ReadBytes(RUV_FIXTURES_DIR "/sm2_utf8.der");
  // Without the fixture the test is skipped and not failed, so a run lacking it says nothing about
  // real certificates.
  if (bytes.empty()) GTEST_SKIP() << "fixture sm2_utf8.der not present";
  Exact cert(bytes);
  // More than 20 leaves rules out both the -1 of a failed walk and the 1 of a walk that did not
  // descend.
  EXPECT_GT(WalkAll(cert.data(), 0), 20);
}

}  // namespace
