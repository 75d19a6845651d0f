// The subject-name encoder of certificate requests: the comma rule, the string
// types, the left-out attributes and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert/certreq.h"
#include "cert_test.h"

using namespace certtest;

namespace {

Bytes Encode(const std::string& attrs, const std::string& codes, int32_t* rc = nullptr) {
  std::vector<unsigned char> name;
  const int32_t r = EncodeSubjectName(attrs.c_str(), codes.c_str(), name);
  if (rc) *rc = r;
  return name;
}

TEST(SubjectName, EncodesEachIncludedAttributeAsOneSet) {
  // GBK "张三" and its UTF-8 and UCS-2 forms.
  const std::string zhang = "\xD5\xC5\xC8\xFD";
  const struct {
    const char* what;
    std::string attrs, codes;
    Bytes expect;
  } cases[] = {
      {"a comma inside a value stays in it", "2.5.4.3=Zhang,San,2.5.4.6=CN", "2.5.4.3=0,2.5.4.6=2",
       Seq({Atv(kOidCommonName, 0x0C, B("Zhang,San")), Atv(kOidCountry, 0x13, B("CN"))})},
      {"null and empty values are left out, their codes consumed", "2.5.4.6=null,2.5.4.10=,2.5.4.3=AB",
       "2.5.4.6=2,2.5.4.10=2,2.5.4.3=1", Seq({Atv(kOidCommonName, 0x1E, Hex("00410042"))})},
      {"GBK text as UTF8String and BMPString", "2.5.4.3=" + zhang + ",2.5.4.10=" + zhang, "2.5.4.3=0,2.5.4.10=1",
       Seq({Atv(kOidCommonName, 0x0C, Hex("E5BCA0E4B889")), Atv(kOidOrg, 0x1E, Hex("5F204E09"))})},
      {"IA5String for an email address, unknown codes left out",
       "1.2.840.113549.1.9.1=a@b.cn,2.5.4.3=gone,0.9.2342.19200300.100.1.25=example",
       "1.2.840.113549.1.9.1=3,2.5.4.3=9,0.9.2342.19200300.100.1.25=3",
       Seq({Set({Seq({Oid("2A864886F70D010901"), Tlv(0x16, B("a@b.cn"))})}),
            Set({Seq({Oid("0992268993F22C640119"), Tlv(0x16, B("example"))})})})},
      {"only the first character of a code counts; a missing code leaves the attribute out",
       "2.5.4.6=CN,2.5.4.3=x", "2.5.4.6=21", Seq({Atv(kOidCountry, 0x13, B("CN"))})},
      {"an empty list is the empty Name", "", "", Seq({})},
      {"the value runs from the first equals sign", "2.5.4.3=a=b", "c=2", Seq({Atv(kOidCommonName, 0x13, B("a=b"))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t rc = -7;
    EXPECT_EQ(LowerHex(Encode(c.attrs, c.codes, &rc)), LowerHex(c.expect));
    EXPECT_EQ(rc, 0);
  }
}

TEST(SubjectName, RefusesWhatItCannotEncodeAndWritesNothing) {
  std::string many, manyCodes;
  for (int i = 0; i < 101; ++i) {
    many += (i ? "," : "") + std::string("2.5.4.3=n");
    manyCodes += (i ? "," : "") + std::string("2.5.4.3=2");
  }
  std::string hundred, hundredCodes;
  for (int i = 0; i < 100; ++i) {
    hundred += (i ? "," : "") + std::string("2.5.4.3=n");
    hundredCodes += (i ? "," : "") + std::string("2.5.4.3=2");
  }
  const struct {
    const char* what;
    std::string attrs, codes;
  } cases[] = {
      {"101 attributes", many, "2.5.4.3=2"},
      {"101 codes", "2.5.4.3=n", manyCodes},
      {"an entry of 256 characters", "2.5.4.3=" + std::string(248, 'a'), "c=2"},
      {"an attribute without an equals sign", "2.5.4.3", "c=2"},
      {"a code without an equals sign", "2.5.4.3=a", "2"},
      {"an OID that is not one", "2.5.x=a", "c=2"},
      {"a GBK text that does not convert (UTF-8)", "2.5.4.3=\xD5", "c=0"},
      {"a GBK text that does not convert (BMPString)", "2.5.4.3=\xFF\xFF", "c=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> name = {0xEE};
    EXPECT_EQ(EncodeSubjectName(c.attrs.c_str(), c.codes.c_str(), name), PKI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(name, std::vector<unsigned char>{0xEE});
  }
  int32_t rc = -7;
  EXPECT_EQ(Encode(hundred, hundredCodes, &rc).size(), 4u + 100u * 12u);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Encode("2.5.4.3=" + std::string(247, 'a'), "c=2", &rc).size(), 266u);
  EXPECT_EQ(rc, 0);
  std::vector<unsigned char> name;
  EXPECT_EQ(EncodeSubjectName(nullptr, "", name), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(EncodeSubjectName("", nullptr, name), PKI_ERR_BAD_ARGUMENT);
}

TEST(SubjectName, TheRecordFormAnswersTheEstimateAndKeepsToTheCapacity) {
  const char attrs[] = "2.5.4.6=CN,2.5.4.3=Zhang";
  const char codes[] = "2.5.4.6=2,2.5.4.3=0";
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(SubjectIssuerASN1Encode_new(attrs, codes, &q), 0);
  EXPECT_EQ(q.length, static_cast<int32_t>(sizeof attrs - 1 + sizeof codes - 1 + 1024));

  const Bytes expect = Seq({Atv(kOidCountry, 0x13, B("CN")), Atv(kOidCommonName, 0x0C, B("Zhang"))});
  Bytes buf(expect.size(), 0xEE);
  PKI_DATA small = {static_cast<int32_t>(expect.size()) - 1, buf.data()};
  EXPECT_EQ(SubjectIssuerASN1Encode_new(attrs, codes, &small), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(buf, Bytes(expect.size(), 0xEE));
  PKI_DATA out = {static_cast<int32_t>(expect.size()), buf.data()};
  ASSERT_EQ(SubjectIssuerASN1Encode_new(attrs, codes, &out), 0);
  EXPECT_EQ(out.length, static_cast<int32_t>(expect.size()));
  EXPECT_EQ(buf, expect);
}

}  // namespace
