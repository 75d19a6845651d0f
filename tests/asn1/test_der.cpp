// The bounded DER cursor and writer: what they take, what they refuse, and that
// whatever the writer produces the reader takes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/der.h"
#include "der_helpers.h"
#include "platform/secure.h"

using dertest::Bytes;
using dertest::Hex;

namespace {

struct Malformed {
  const char* what;
  const char* hex;
};

// Each input is one would-be element; none may be taken by a strict reader.
const Malformed kMalformed[] = {
    {"empty", ""},
    {"identifier only", "30"},
    {"identifier 0x00", "00 00"},
    {"high tag number form", "1F 81 00 00"},
    {"indefinite length", "30 80 00 00"},
    {"five length octets", "04 85 00 00 00 00 01 AA"},
    {"length past the end", "04 03 AA BB"},
    {"long form length past the end", "04 82 01"},
    {"long form of a short length", "04 81 02 AA BB"},
    {"long form with a leading zero octet", "04 82 00 80"},
    {"three length octets for 0xFFFF", "04 83 00 FF FF"},
};

TEST(DerReader, RefusesMalformedElements) {
  for (const Malformed& m : kMalformed) {
    const Bytes in = Hex(m.hex);
    der::Reader r(in.data(), in.size());
    uint8_t tag = 0;
    der::Reader contents;
    EXPECT_FALSE(r.ReadAny(&tag, &contents)) << m.what;
    EXPECT_EQ(r.size(), in.size()) << m.what << ": a failed read consumed input";
  }
}

TEST(DerReader, LenientTakesLongFormsButNotMalformedOnes) {
  const Bytes longShort = Hex("04 81 02 AA BB");
  der::Reader lenient = der::Reader::Lenient(longShort.data(), longShort.size());
  der::Reader contents;
  ASSERT_TRUE(lenient.Read(der::kOctetString, &contents));
  EXPECT_EQ(contents.size(), 2u);
  EXPECT_TRUE(lenient.empty());
  EXPECT_FALSE(contents.strict());

  for (const char* hex : {"04 03 AA BB", "30 80 00 00", "00 00", "04 85 00 00 00 00 01 AA"}) {
    const Bytes in = Hex(hex);
    der::Reader r = der::Reader::Lenient(in.data(), in.size());
    EXPECT_FALSE(r.SkipAny()) << hex;
  }
}

TEST(DerReader, WalksSiblingsAndInsistsOnEmpty) {
  // SEQUENCE { INTEGER 5, NULL, [0] { OCTET STRING AA } } followed by one stray byte.
  const Bytes in = Hex("30 0A 02 01 05 05 00 A0 03 04 01 AA FF");
  der::Reader r(in.data(), in.size()), seq, ctx, os;
  ASSERT_TRUE(r.Read(der::kSequence, &seq));
  EXPECT_FALSE(r.empty());  // the stray byte is still there for the caller to refuse
  uint64_t v = 0;
  ASSERT_TRUE(seq.ReadUint64(&v));
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(seq.Read(der::kInteger, &os));  // wrong tag: nothing consumed
  ASSERT_TRUE(seq.Skip(der::kNull));
  bool present = false;
  ASSERT_TRUE(seq.ReadOptional(der::kContext1, &ctx, &present));
  EXPECT_FALSE(present);
  ASSERT_TRUE(seq.ReadOptional(der::kContext0, &ctx, &present));
  EXPECT_TRUE(present);
  ASSERT_TRUE(ctx.Read(der::kOctetString, &os));
  EXPECT_TRUE(os.Equals(Hex("AA").data(), 1));
  EXPECT_TRUE(ctx.empty());
  EXPECT_TRUE(seq.empty());
}

TEST(DerReader, UnsignedIntegers) {
  struct Case {
    const char* hex;
    bool ok;
    const char* magnitude;
  } cases[] = {
      {"02 01 00", true, "00"},
      {"02 01 7F", true, "7F"},
      {"02 02 00 80", true, "80"},
      {"02 03 00 FF 01", true, "FF 01"},
      {"02 00", false, ""},           // no value octets
      {"02 01 80", false, ""},        // negative
      {"02 02 00 7F", false, ""},     // superfluous sign octet
      {"02 03 00 00 80", false, ""},  // two leading zeros
      {"04 01 01", false, ""},        // not an INTEGER
  };
  for (const Case& c : cases) {
    const Bytes in = Hex(c.hex);
    der::Reader r(in.data(), in.size()), m;
    EXPECT_EQ(r.ReadUnsigned(&m), c.ok) << c.hex;
    if (c.ok) {
      const Bytes want = Hex(c.magnitude);
      EXPECT_TRUE(m.Equals(want.data(), want.size())) << c.hex;
    } else {
      EXPECT_EQ(r.size(), in.size()) << c.hex;
    }
  }
  const Bytes nine = Hex("02 09 01 00 00 00 00 00 00 00 00");
  der::Reader r(nine.data(), nine.size());
  uint64_t v;
  EXPECT_FALSE(r.ReadUint64(&v));
}

TEST(DerReader, OidsBooleansBitStrings) {
  const Bytes in = Hex("06 03 55 04 03 06 02 55 84 01 01 FF 01 01 01 03 02 00 AB 03 02 01 AB");
  der::Reader r(in.data(), in.size()), oid, bits;
  ASSERT_TRUE(r.ReadOid(&oid));
  const unsigned char cn[] = {0x55, 0x04, 0x03};
  EXPECT_TRUE(oid.Equals(cn));
  EXPECT_FALSE(r.ReadOid(&oid));  // last octet continues
  ASSERT_TRUE(r.SkipAny());
  bool b = false;
  ASSERT_TRUE(r.ReadBool(&b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(r.ReadBool(&b));  // 01 is BER, not DER
  ASSERT_TRUE(r.SkipAny());
  ASSERT_TRUE(r.ReadBitStringOctets(&bits));
  EXPECT_EQ(bits.size(), 1u);
  EXPECT_FALSE(r.ReadBitStringOctets(&bits));  // unused bits
}

TEST(DerWriter, LengthFormsRoundTrip) {
  // Around every boundary of the length codec, up to the 4-octet form.
  for (size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{255}, size_t{256}, size_t{65535}, size_t{65536},
                   size_t{0xFFFFFF}, size_t{0x1000000}, size_t{0x1000001}}) {
    Bytes out;
    der::Writer w(&out);
    const size_t mark = w.Open(der::kSequence);
    out.resize(out.size() + n, 0x5A);
    ASSERT_TRUE(w.Close(mark));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(out.size(), der::HeaderSize(n) + n) << n;
    der::Reader r(out), contents;
    ASSERT_TRUE(r.Read(der::kSequence, &contents)) << n;
    EXPECT_EQ(contents.size(), n);
    EXPECT_TRUE(r.empty());
  }
}

TEST(DerWriter, NestedElementsAndIntegers) {
  Bytes out;
  der::Writer w(&out);
  const size_t seq = w.Open(der::kSequence);
  const unsigned char r[] = {0x00, 0x00, 0x80, 0x01};
  w.AddUnsigned(r, sizeof r);
  w.AddUnsigned(nullptr, 0);
  w.AddUint64(0x7F);
  const unsigned char oid[] = {0x2A, 0x81, 0x1C};
  w.AddOid(oid);
  w.AddNull();
  w.AddBool(true);
  const size_t ctx = w.Open(der::kContext0);
  Bytes big(300, 0x11);
  w.Add(der::kOctetString, big.data(), big.size());
  ASSERT_TRUE(w.Close(ctx));
  ASSERT_TRUE(w.Close(seq));
  EXPECT_EQ(dertest::ToHex(out.data(), 27), dertest::ToHex(Hex("30 82 01 49 02 03 00 80 01 02 01 00 02 01 7F 06 03 2A "
                                                                "81 1C 05 00 01 01 FF A0 82")
                                                                .data(),
                                                            27));
  der::Reader in(out), body, m, c, os;
  ASSERT_TRUE(in.Read(der::kSequence, &body));
  ASSERT_TRUE(in.empty());
  ASSERT_TRUE(body.ReadUnsigned(&m));
  EXPECT_EQ(m.size(), 2u);
  ASSERT_TRUE(body.ReadUnsigned(&m));
  ASSERT_TRUE(body.SkipAny() && body.SkipAny() && body.SkipAny() && body.SkipAny());
  ASSERT_TRUE(body.Read(der::kContext0, &c));
  ASSERT_TRUE(c.Read(der::kOctetString, &os));
  EXPECT_EQ(os.size(), 300u);
  EXPECT_TRUE(c.empty() && body.empty());
}

TEST(DerWriter, DeferredContentsGiveTheSameBytes) {
  // Head + deferred octets must equal the element written whole, across the
  // length forms of the outer elements.
  for (size_t n : {size_t{0}, size_t{100}, size_t{200}, size_t{70000}}) {
    const Bytes payload(n, 0xC3);
    Bytes whole, head;
    for (Bytes* out : {&whole, &head}) {
      der::Writer w(out);
      const size_t outer = w.Open(der::kSequence);
      w.AddUint64(1);
      const size_t inner = w.Open(der::kContext0);
      if (out == &whole) {
        w.Add(0x80, payload.data(), payload.size());
      } else {
        w.AddDeferred(0x80, payload.size());
        EXPECT_EQ(w.deferred(), n);
      }
      ASSERT_TRUE(w.Close(inner) && w.Close(outer) && w.ok()) << n;
    }
    head.insert(head.end(), payload.begin(), payload.end());
    EXPECT_EQ(head, whole) << n;
  }
  // Nothing may be added after deferred contents.
  Bytes out;
  der::Writer w(&out);
  w.AddDeferred(der::kOctetString, 10);
  w.AddNull();
  EXPECT_FALSE(w.ok());
}

TEST(DerWriter, WritesIntoWipingBuffers) {
  plat::SecureBytes secret;
  der::BasicWriter<plat::SecureBytes> w(&secret);
  const size_t mark = w.Open(der::kSequence);
  const unsigned char d[] = {0xC0, 0xFF, 0xEE};
  w.AddUnsigned(d, sizeof d);
  ASSERT_TRUE(w.Close(mark));
  der::Reader r(secret.data(), secret.size()), seq, v;
  ASSERT_TRUE(r.Read(der::kSequence, &seq) && seq.ReadUnsigned(&v) && seq.empty());
  EXPECT_TRUE(v.Equals(d));
  plat::Wipe(secret);
  EXPECT_TRUE(secret.empty());
}

TEST(SecureZero, ZeroesEveryByte) {
  unsigned char buf[64];
  std::memset(buf, 0xA5, sizeof buf);
  plat::SecureZero(buf + 1, 62);
  EXPECT_EQ(buf[0], 0xA5);
  EXPECT_EQ(buf[63], 0xA5);
  for (int i = 1; i < 63; ++i) EXPECT_EQ(buf[i], 0) << i;
  plat::SecureZero(nullptr, 10);  // harmless
}

}  // namespace
