/*
 * Finds the certificate table of a PE image, decodes the PKCS#7 signature in its first entry and
 * checks it, and the signatures nested in it, against the image's own digest. ReadAuthenticode
 * drives this: ReadLayout locates the parts, then ReadSignedData decodes a signature and
 * CheckSignedData verifies it, the two calling each other for nested ones. They share one
 * ImageDigests, so the image is hashed once per algorithm. Trouble with the file or its table ends
 * in mError, trouble with one signature in that signer's mProblem. Pins, validity and timestamps
 * are only reported; which to accept is left to the caller.
 */
#include "authenticode/AuthenticodeReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace Morvane::UpdateManager {

namespace {

// Object identifiers of Authenticode (Microsoft's arc) and of the standards.
const char* const kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
const char* const kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";
const char* const kNestedSignature = "1.3.6.1.4.1.311.2.4.1";
const char* const kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
const char* const kCounterSignature = "1.2.840.113549.1.9.6";
const char* const kTstInfo = "1.2.840.113549.1.9.16.1.4";

const uint16_t kWinCertRevision2 = 0x0200;
const uint16_t kWinCertTypePkcsSignedData = 0x0002;
const size_t kReadBlock = 64 * 1024;
// Nested signatures inside nested ones are looked at this deep, no deeper.
const int kMaxNesting = 2;

struct Pkcs7Deleter {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct SignerInfoDeleter {
  void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};
struct TimeDeleter {
  void operator()(ASN1_GENERALIZEDTIME* p) const { ASN1_GENERALIZEDTIME_free(p); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ObjectDeleter {
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
struct OpenSslBytesDeleter {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Pkcs7Handle = std::unique_ptr<PKCS7, Pkcs7Deleter>;
using SignerInfoHandle = std::unique_ptr<PKCS7_SIGNER_INFO, SignerInfoDeleter>;
using TimeHandle = std::unique_ptr<ASN1_GENERALIZEDTIME, TimeDeleter>;
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;
using ObjectHandle = std::unique_ptr<ASN1_OBJECT, ObjectDeleter>;
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslBytesDeleter>;

// Little-endian, put together byte by byte so that neither the host's byte order nor the alignment
// of `p` matters: the bytes 0b 01 give 0x010b.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text;
}

std::string ObjectText(const ASN1_OBJECT* object) {
  char text[128] = {};
  // The last argument asks for dotted numbers, never names, so the text can be compared with the
  // constants above. An identifier too long for the buffer gives an empty text instead of a cut
  // one that might match by accident.
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return std::string();
  return text;
}

// The digests Authenticode uses that are still worth trusting.
const EVP_MD* AllowedDigest(const ASN1_OBJECT* algorithm) {
  switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    // Anything else, MD5 included, gives null, which each caller turns into a refusal.
    default:
      return nullptr;
  }
}

// Gives raw bytes, not hex. Empty means failure, since no real digest is empty, so comparisons
// test for that first.
std::string Digest(const EVP_MD* md, const unsigned char* data, size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, out, &length, md, nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Seconds since 1970-01-01 UTC of a certificate or timestamp time.
bool Seconds(const ASN1_TIME* time, int64_t& seconds) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
  // Days from the civil date (proleptic Gregorian), without the C library's
  // local-time functions.
  int64_t year = parts.tm_year + 1900;
  const int64_t month = parts.tm_mon + 1;
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years, after which the Gregorian calendar repeats. Subtracting 399 first makes
  // the division round down for negative years, so yearOfEra stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61, 92 and so on.
  // For 1 January 1970 m is 10, which gives 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + parts.tm_mday - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the number of days in an era, 719468 the days from 1 March of year 0 to 1970. For 1
  // January 1970, era 4 gives 584388 and dayOfEra is 135080; together they make 719468, so the
  // result is 0.
  const int64_t days = era * 146097 + dayOfEra - 719468;
  seconds = days * 86400 + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
  return true;
}

// A bounded reader of DER: one tag-length-value at a time, definite lengths
// and one-byte tags only (all that the structures read here use).
struct Der {
  // Borrowed: the bytes belong to the decoded structure or buffer they were taken from, which must
  // outlive every Der made from it.
  const uint8_t* mData = nullptr;
  size_t mSize = 0;

  // Reads one element and moves past it; `content` receives its value and `whole`, when given, the
  // tag and length as well. On failure it returns false and the reader stays where it was, so a
  // chain of calls follows the order of the fields.
  bool Next(uint8_t expectedTag, Der& content, Der* whole = nullptr) {
    if (mSize < 2 || mData[0] != expectedTag || (mData[0] & 0x1f) == 0x1f) return false;
    size_t header = 2;
    size_t length = mData[1];
    if (length & 0x80) {
      const size_t count = length & 0x7f;
      // A count of 0 is the indefinite form, which DER forbids. At most four length bytes are
      // taken, so the length fits 32 bits. The bytes 30 82 01 0a mean count 2, length 266 and a
      // header of 4.
      if (count == 0 || count > 4 || mSize < 2 + count) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | mData[2 + i];
      header += count;
    }
    // `header` is within mSize by now, so the subtraction cannot wrap, whereas adding a huge
    // length to it could where size_t has 32 bits.
    if (length > mSize - header) return false;
    content = {mData + header, length};
    if (whole != nullptr) *whole = {mData, header + length};
    mData += header + length;
    mSize -= header + length;
    return true;
  }
};

const uint8_t kSequence = 0x30;
const uint8_t kObjectId = 0x06;
const uint8_t kOctetString = 0x04;
const uint8_t kInteger = 0x02;
const uint8_t kGeneralizedTime = 0x18;

ObjectHandle ReadObject(const Der& whole) {
  // The decoder wants the tag and length too, hence the `whole` output of Next, and it advances
  // the pointer it gets, hence the copy. The handle is null when decoding fails.
  const unsigned char* p = whole.mData;
  return ObjectHandle(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole.mSize)));
}

// Where the parts of a PE image lie that its Authenticode digest leaves out.
struct PeLayout {
  // All offsets count from the start of the file. A table size of 0 stands for an image without a
  // signature.
  uint64_t mChecksum = 0;
  uint64_t mCertificateEntry = 0;
  uint64_t mTableOffset = 0;
  uint64_t mTableSize = 0;
};

// Returns true with a table size of 0 for a well-formed but unsigned image; false, with `error`
// set, is kept for images that cannot be accepted at all.
bool ReadLayout(const ByteSource& read, uint64_t size, PeLayout& layout, std::string& error) {
  uint8_t dos[64];
  if (size < sizeof dos || !read(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z') {
    error = "not a Windows program";
    return false;
  }
  // The DOS header holds the offset of the PE header at 0x3c. It is outside input, so it is
  // compared with `size` before being subtracted from it.
  const uint64_t pe = U32(dos + 0x3c);
  // Four signature bytes and the 20-byte file header, then the first two bytes of the optional
  // header, which tell its format.
  uint8_t head[24 + 2];
  if (pe > size || size - pe < sizeof head || !read(pe, sizeof head, head) || std::memcmp(head, "PE\0\0", 4) != 0) {
    error = "not a Windows program";
    return false;
  }
  const uint64_t optionalSize = U16(head + 4 + 16);
  const uint64_t optional = pe + 24;
  const uint16_t magic = U16(head + 24);
  uint64_t directories = 0;
  // 0x10b is PE32 and 0x20b is PE32+, whose wider address fields push the data directories from
  // offset 96 to 112.
  if (magic == 0x10b)
    directories = 96;
  else if (magic == 0x20b)
    directories = 112;
  else {
    error = "unknown optional header";
    return false;
  }
  // The certificate table is directory 4 and each entry takes 8 bytes, so its entry lies at 128 in
  // PE32 and 144 in PE32+.
  const uint64_t securityEntry = directories + 4 * 8;
  if (optionalSize < securityEntry + 8 || optional + optionalSize > size) {
    error = "optional header too short for a certificate table";
    return false;
  }
  uint8_t count[4];
  uint8_t entry[8];
  if (!read(optional + directories - 4, 4, count) || !read(optional + securityEntry, 8, entry)) {
    error = "unreadable optional header";
    return false;
  }
  layout.mChecksum = optional + 64;
  layout.mCertificateEntry = optional + securityEntry;
  // The count of directories stands in the four bytes just before them. With four or fewer, entry
  // 4 does not exist and the bytes read there mean something else, so the image counts as
  // unsigned.
  if (U32(count) <= 4) return true;
  layout.mTableOffset = U32(entry);
  layout.mTableSize = U32(entry + 4);
  if (layout.mTableOffset == 0 && layout.mTableSize == 0) return true;
  // Unlike the other directories, this entry holds a file offset. The table must start behind the
  // entry, which keeps the ranges hashed later in order, and must reach exactly to the end, since
  // the digest covers nothing from the table's start onwards.
  if (layout.mTableOffset < layout.mCertificateEntry + 8 || layout.mTableOffset > size ||
      layout.mTableSize != size - layout.mTableOffset) {
    error = "the certificate table is not where it must be, at the end of the file";
    return false;
  }
  // ReadAuthenticode reads the 8-byte entry header without asking again, and allocates the whole
  // table, so both bounds are settled here.
  if (layout.mTableSize < 8 || layout.mTableSize > kMaxCertificateTable) {
    error = "certificate table of a refused size";
    return false;
  }
  return true;
}

// The image's Authenticode digests, computed once per algorithm.
class ImageDigests {
 public:
  // Only a reference to `read` is kept, so the byte source must outlive this object.
  ImageDigests(const ByteSource& read, const PeLayout& layout) : mRead(read), mLayout(layout) {}

  // Empty when the image cannot be read.
  const std::string& Of(const EVP_MD* md) {
    const int nid = EVP_MD_type(md);
    auto found = mDigests.find(nid);
    if (found != mDigests.end()) return found->second;
    // A failed computation is stored too, as an empty text, so an unreadable image is not read
    // again for each signature. Map elements do not move, so references returned earlier stay
    // valid.
    return mDigests[nid] = Compute(md);
  }

 private:
  std::string Compute(const EVP_MD* md) {
    DigestContextHandle context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::string();
    // Signing itself changes the checksum (4 bytes), the directory entry (8 bytes) and the table,
    // so those are left out. With a PE32 header at 128 the checksum is at 216 and the entry at
    // 280, giving the ranges 0 to 216, 220 to 280, and 288 to the table.
    const std::array<std::pair<uint64_t, uint64_t>, 3> ranges = {{
        {0, mLayout.mChecksum},
        {mLayout.mChecksum + 4, mLayout.mCertificateEntry},
        {mLayout.mCertificateEntry + 8, mLayout.mTableOffset},
    }};
    std::vector<uint8_t> block(kReadBlock);
    for (const auto& [begin, end] : ranges) {
      for (uint64_t at = begin; at < end;) {
        // Reading in blocks keeps memory use the same however large the image is.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(end - at, block.size()));
        if (!mRead(at, chunk, block.data()) || EVP_DigestUpdate(context.get(), block.data(), chunk) != 1)
          return std::string();
        at += chunk;
      }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out, &length) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(out), length);
  }

  const ByteSource& mRead;
  PeLayout mLayout;
  std::map<int, std::string> mDigests;
};

// Checks one SignerInfo over `content`: its signing certificate among
// `certificates` (by issuer and serial number), its content type (when
// `contentType` is given), its message digest, and its key's signature over
// the signed attributes. Returns the certificate, or null with `problem`.
X509* VerifySignerInfo(PKCS7_SIGNER_INFO* info, STACK_OF(X509) * certificates, const unsigned char* content,
                       size_t contentSize, const char* contentType, std::string& problem) {
  if (info == nullptr || info->issuer_and_serial == nullptr || info->digest_alg == nullptr ||
      info->enc_digest == nullptr) {
    problem = "incomplete signer information";
    return nullptr;
  }
  X509* certificate =
      X509_find_by_issuer_and_serial(certificates, info->issuer_and_serial->issuer, info->issuer_and_serial->serial);
  if (certificate == nullptr) {
    problem = "the signing certificate is not in the signature";
    return nullptr;
  }
  const EVP_MD* md = AllowedDigest(info->digest_alg->algorithm);
  if (md == nullptr) {
    // From here on the certificate is returned even though there is a problem, so that the caller
    // can still report who signed. A non-null result alone therefore proves nothing: callers must
    // test `problem` as well. The certificate belongs to `certificates` and must not be freed.
    problem = "signed with a refused digest algorithm";
    return certificate;
  }
  // The count is -1 for a missing list and 0 for an empty one. Both are refused because the checks
  // below rest on signed attributes.
  if (sk_X509_ATTRIBUTE_num(info->auth_attr) <= 0) {
    problem = "no signed attributes";
    return certificate;
  }
  if (contentType != nullptr) {
    const ASN1_TYPE* type = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
    if (type == nullptr || type->type != V_ASN1_OBJECT || ObjectText(type->value.object) != contentType) {
      problem = "the signed content type is wrong";
      return certificate;
    }
  }
  const ASN1_TYPE* digest = PKCS7_get_signed_attribute(info, NID_pkcs9_messageDigest);
  const std::string expected = Digest(md, content, contentSize);
  // The lengths are compared before the bytes, so memcmp never reads past a shorter digest. This
  // step ties the content to the attributes; the signature check below ties the attributes to the
  // key.
  if (digest == nullptr || digest->type != V_ASN1_OCTET_STRING || expected.empty() ||
      static_cast<size_t>(digest->value.octet_string->length) != expected.size() ||
      std::memcmp(digest->value.octet_string->data, expected.data(), expected.size()) != 0) {
    problem = "the signed attributes do not match the signed content";
    return certificate;
  }
  // The signature was made over the attributes tagged as a SET, not with the tag they carry inside
  // the SignerInfo. PKCS7_ATTR_VERIFY writes that form and keeps the order received, as sorting
  // them again could change the signed bytes.
  unsigned char* encoded = nullptr;
  const int encodedSize =
      ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  const OpenSslBytes attributes(encoded);
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  DigestContextHandle context(EVP_MD_CTX_new());
  if (encodedSize <= 0 || key == nullptr || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestVerify(context.get(), info->enc_digest->data, static_cast<size_t>(info->enc_digest->length),
                       attributes.get(), static_cast<size_t>(encodedSize)) != 1) {
    problem = "the signature does not verify with the signing certificate's key";
    return certificate;
  }
  problem.clear();
  return certificate;
}

// The time of an RFC 3161 token over `signature` (the encrypted digest of
// the signer it stamps), when the token's own signature holds.
std::optional<int64_t> Rfc3161Time(const ASN1_TYPE* value, const ASN1_OCTET_STRING* signature) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  // For a SEQUENCE, OpenSSL keeps the complete encoding with tag and length, which is what the
  // decoder expects.
  const unsigned char* p = value->value.sequence->data;
  Pkcs7Handle token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
  if (!token || !PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr || token->d.sign->contents == nullptr ||
      ObjectText(token->d.sign->contents->type) != kTstInfo)
    return std::nullopt;
  const ASN1_TYPE* content = token->d.sign->contents->d.other;
  if (content == nullptr || content->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* octets = content->value.octet_string;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(token.get());
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return std::nullopt;
  std::string problem;
  // A token carries its own certificates, so the signer is looked up there and not among those of
  // the outer signature.
  X509* tsa = VerifySignerInfo(sk_PKCS7_SIGNER_INFO_value(infos, 0), token->d.sign->cert, octets->data,
                               static_cast<size_t>(octets->length), kTstInfo, problem);
  if (tsa == nullptr || !problem.empty()) return std::nullopt;
  // TSTInfo: version, policy, messageImprint {algorithm, digest}, serial
  // number, genTime, ... (read here: OpenSSL may be built without its
  // timestamp module).
  Der tst{octets->data, static_cast<size_t>(octets->length)};
  Der fields, version, policy, imprint, algorithm, algorithmId, algorithmIdWhole, stamped, serial, time, timeWhole;
  // Each call consumes one field, so the order follows TSTInfo. The imprint has a reader of its
  // own and is opened afterwards; whatever follows genTime is not looked at.
  if (!tst.Next(kSequence, fields) || !fields.Next(kInteger, version) || !fields.Next(kObjectId, policy) ||
      !fields.Next(kSequence, imprint) || !fields.Next(kInteger, serial) ||
      !fields.Next(kGeneralizedTime, time, &timeWhole) || !imprint.Next(kSequence, algorithm) ||
      !imprint.Next(kOctetString, stamped) || !algorithm.Next(kObjectId, algorithmId, &algorithmIdWhole))
    return std::nullopt;
  const ObjectHandle algorithmObject = ReadObject(algorithmIdWhole);
  const EVP_MD* md = algorithmObject ? AllowedDigest(algorithmObject.get()) : nullptr;
  if (md == nullptr) return std::nullopt;
  // The token must stamp the hash of exactly this signature's bytes. Without the comparison, a
  // valid token issued for something else would lend its time to this signature.
  const std::string expected = Digest(md, signature->data, static_cast<size_t>(signature->length));
  if (expected.empty() || stamped.mSize != expected.size() ||
      std::memcmp(stamped.mData, expected.data(), expected.size()) != 0)
    return std::nullopt;
  const unsigned char* q = timeWhole.mData;
  const TimeHandle genTime(d2i_ASN1_GENERALIZEDTIME(nullptr, &q, static_cast<long>(timeWhole.mSize)));
  int64_t seconds = 0;
  if (!genTime || !Seconds(genTime.get(), seconds)) return std::nullopt;
  return seconds;
}

// The signing time of a legacy countersignature over `signature`, when its
// own signature holds; its certificate comes with the outer signature.
std::optional<int64_t> CounterSignatureTime(const ASN1_TYPE* value, const ASN1_OCTET_STRING* signature,
                                            STACK_OF(X509) * certificates) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
  const unsigned char* p = value->value.sequence->data;
  SignerInfoHandle info(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
  if (!info) return std::nullopt;
  std::string problem;
  // Authenticode's countersignatures name the data content type, which the
  // standard leaves out: neither is required.
  X509* signer = VerifySignerInfo(info.get(), certificates, signature->data, static_cast<size_t>(signature->length),
                                  nullptr, problem);
  if (signer == nullptr || !problem.empty()) return std::nullopt;
  // Read only after VerifySignerInfo succeeded, because the signing time is one of the attributes
  // that check covers.
  const ASN1_TYPE* time = PKCS7_get_signed_attribute(info.get(), NID_pkcs9_signingTime);
  if (time == nullptr || (time->type != V_ASN1_UTCTIME && time->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  int64_t seconds = 0;
  if (!Seconds(time->value.utctime, seconds)) return std::nullopt;
  return seconds;
}

// Declared ahead because it and CheckSignedData call each other.
void ReadSignedData(const unsigned char* der, size_t size, ImageDigests& image, int depth,
                    std::vector<AuthenticodeSigner>& signers);

// Checks one SignedData against the image and appends what it found, then
// the signatures nested in it.
void CheckSignedData(PKCS7* p7, ImageDigests& image, int depth, std::vector<AuthenticodeSigner>& signers) {
  // The entry is added before any check, so a signature that fails still shows up, with mIntact
  // false and its problem.
  signers.emplace_back();
  // An index rather than a reference, because nested signatures append to the same vector and may
  // move its elements.
  const size_t index = signers.size() - 1;
  auto fail = [&](const char* problem) { signers[index].mProblem = problem; };
  if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
    return fail("not a SignedData");
  PKCS7* contents = p7->d.sign->contents;
  if (ObjectText(contents->type) != kSpcIndirectData || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE)
    return fail("not an Authenticode content");
  // The message digest covers the content's value, without its own tag and length.
  Der outer{contents->d.other->value.sequence->data, static_cast<size_t>(contents->d.other->value.sequence->length)};
  Der indirect, data, dataType, dataTypeWhole, digestInfo, algorithm, algorithmId, algorithmIdWhole, imageDigest;
  // Bytes left over behind the structure are refused too.
  if (!outer.Next(kSequence, indirect) || outer.mSize != 0) return fail("malformed Authenticode content");
  // Next shrinks the reader it is called on, so the fields are read from a copy; `indirect` must
  // stay whole for the message digest below.
  Der fields = indirect;
  if (!fields.Next(kSequence, data) || !fields.Next(kSequence, digestInfo))
    return fail("malformed Authenticode content");
  if (!data.Next(kObjectId, dataType, &dataTypeWhole)) return fail("malformed Authenticode content");
  const ObjectHandle type = ReadObject(dataTypeWhole);
  if (!type || ObjectText(type.get()) != kSpcPeImageData) return fail("not the signature of a Windows program");
  Der digestFields = digestInfo;
  if (!digestFields.Next(kSequence, algorithm) || !digestFields.Next(kOctetString, imageDigest) ||
      !algorithm.Next(kObjectId, algorithmId, &algorithmIdWhole))
    return fail("malformed Authenticode content");
  const ObjectHandle algorithmObject = ReadObject(algorithmIdWhole);
  const EVP_MD* md = algorithmObject ? AllowedDigest(algorithmObject.get()) : nullptr;
  if (md == nullptr) return fail("image digest of a refused algorithm");

  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return fail("not exactly one signer");
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  std::string problem;
  X509* certificate =
      VerifySignerInfo(info, p7->d.sign->cert, indirect.mData, indirect.mSize, kSpcIndirectData, problem);
  // Filled in even when verification failed, so the pin and subject can appear beside a problem.
  // Only mIntact tells whether they are proven.
  if (certificate != nullptr) {
    AuthenticodeSigner& signer = signers[index];
    unsigned char* key = nullptr;
    const int keySize = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &key);
    const OpenSslBytes keyBytes(key);
    if (keySize > 0) signer.mPin = PinOfPublicKeyInfo(std::string(reinterpret_cast<char*>(key), keySize));
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    signer.mSubject = subject;
    // An unreadable validity counts as a problem, but does not replace one found earlier.
    if (!Seconds(X509_get0_notBefore(certificate), signer.mNotBefore) ||
        !Seconds(X509_get0_notAfter(certificate), signer.mNotAfter))
      problem = problem.empty() ? "unreadable certificate validity" : problem;
  }
  // Hashing the image is the costly step, so it waits until the signature itself has held.
  if (!problem.empty()) return fail(problem.c_str());
  // Uses the algorithm named beside the image digest in the content, which may differ from the one
  // the signer used for its attributes.
  const std::string& actual = image.Of(md);
  if (actual.empty()) return fail("the image could not be read");
  if (static_cast<size_t>(imageDigest.mSize) != actual.size() ||
      std::memcmp(imageDigest.mData, actual.data(), actual.size()) != 0)
    return fail("the file was changed after it was signed (image digest differs)");
  signers[index].mIntact = true;

  // Timestamps: the latest one whose signature holds counts.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
    const std::string oid = ObjectText(X509_ATTRIBUTE_get0_object(attribute));
    std::optional<int64_t> time;
    if (oid == kRfc3161Timestamp)
      time = Rfc3161Time(X509_ATTRIBUTE_get0_type(attribute, 0), info->enc_digest);
    else if (oid == kCounterSignature)
      time = CounterSignatureTime(X509_ATTRIBUTE_get0_type(attribute, 0), info->enc_digest, p7->d.sign->cert);
    if (time && (!signers[index].mTimestamp || *time > *signers[index].mTimestamp)) signers[index].mTimestamp = time;
  }

  // The outer signature has depth 0, those nested in it 1 and theirs 2; at depth 2 the nested ones
  // are no longer read.
  if (depth >= kMaxNesting) return;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
    if (ObjectText(X509_ATTRIBUTE_get0_object(attribute)) != kNestedSignature) continue;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      const ASN1_TYPE* nested = X509_ATTRIBUTE_get0_type(attribute, v);
      // Tested before each addition, and each call adds one entry before going deeper, so the list
      // never grows beyond kMaxSigners.
      if (signers.size() >= kMaxSigners) return;
      if (nested == nullptr || nested->type != V_ASN1_SEQUENCE) continue;
      ReadSignedData(nested->value.sequence->data, static_cast<size_t>(nested->value.sequence->length), image,
                     depth + 1, signers);
    }
  }
}

void ReadSignedData(const unsigned char* der, size_t size, ImageDigests& image, int depth,
                    std::vector<AuthenticodeSigner>& signers) {
  const unsigned char* p = der;
  // The handle must last until CheckSignedData returns, since certificates, attributes and nested
  // signatures are all read in place from it.
  Pkcs7Handle p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
  if (!p7) {
    signers.emplace_back();
    signers.back().mProblem = "unreadable PKCS#7 signature";
    return;
  }
  CheckSignedData(p7.get(), image, depth, signers);
}

}  // namespace

AuthenticodeSignature ReadAuthenticode(const ByteSource& read, uint64_t size) {
  AuthenticodeSignature signature;
  PeLayout layout;
  if (!ReadLayout(read, size, layout, signature.mError)) return signature;
  // An unsigned program is not an error: mSigned stays false and mError empty.
  if (layout.mTableSize == 0) return signature;
  // Set before the table is read, so a damaged table is reported as signed with an error, not as
  // unsigned.
  signature.mSigned = true;
  std::vector<uint8_t> table(static_cast<size_t>(layout.mTableSize));
  if (!read(layout.mTableOffset, table.size(), table.data())) {
    signature.mError = "unreadable certificate table";
    return signature;
  }
  // The entry's length includes its own 8-byte header, so a length of 0x1008 leaves 0x1000 bytes
  // of PKCS#7. It must exceed 8 and stay within the table, or the subtraction below would wrap or
  // the read run past the end.
  const uint32_t length = U32(table.data());
  if (length <= 8 || length > table.size() || U16(table.data() + 4) != kWinCertRevision2 ||
      U16(table.data() + 6) != kWinCertTypePkcsSignedData) {
    signature.mError = "malformed certificate table entry";
    return signature;
  }
  ImageDigests image(read, layout);
  ReadSignedData(table.data() + 8, length - 8, image, 0, signature.mSigners);
  return signature;
}

AuthenticodeSignature ReadAuthenticode(const uint8_t* data, size_t size) {
  const ByteSource read = [data, size](uint64_t offset, size_t count, uint8_t* out) {
    // Written as a subtraction because offset + count could wrap around and pass the test.
    if (offset > size || count > size - offset) return false;
    if (count > 0) std::memcpy(out, data + offset, count);
    return true;
  };
  return ReadAuthenticode(read, size);
}

AuthenticodeSignature ReadAuthenticodeFile(const std::string& path) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!in.is_open() || error) {
    AuthenticodeSignature signature;
    signature.mError = "the file cannot be read";
    return signature;
  }
  const ByteSource read = [&in, size](uint64_t offset, size_t count, uint8_t* out) {
    if (offset > size || count > size - offset) return false;
    // An earlier short read leaves the stream in a failed state in which seeking does nothing, so
    // the state is cleared before each read.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    // A short read counts as failure, so no caller works on a partly filled buffer.
    return static_cast<size_t>(in.gcount()) == count;
  };
  return ReadAuthenticode(read, size);
}

std::string PinOfPublicKeyInfo(const std::string& der) {
  // Gives 64 hex digits, or an empty text when hashing fails, as Digest is empty then.
  const std::string digest = Digest(EVP_sha256(), reinterpret_cast<const unsigned char*>(der.data()), der.size());
  return Hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

}  // namespace Morvane::UpdateManager
