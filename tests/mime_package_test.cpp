// The MIME package a desktop installs: every signature it declares is one
// the detection chain recognises as a layout with a reader, every type
// descends from application/octet-stream or application/zip, and no type
// claims a generic extension.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "catalogue/detect.hpp"
#include "catalogue/dispatch.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

// The bytes of a shared-mime-info string value (C escapes).
std::string unescape(const std::string& value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      bytes += value[i];
      continue;
    }
    char c = value[++i];
    if (c == 'x') {
      bytes += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (c >= '0' && c <= '7') {
      std::size_t n = 0;
      int code = 0;
      while (n < 3 && i < value.size() && value[i] >= '0' && value[i] <= '7') code = code * 8 + (value[i++] - '0'), ++n;
      --i;
      bytes += static_cast<char>(code);
    } else {
      bytes += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return bytes;
}

std::string unxml(std::string text) {
  for (auto [entity, plain] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}})
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), plain);
  return text;
}

struct MimeType {
  std::string name, parent, block;
};

// The value of attribute `name` in the first tag of `block` that begins
// with `tag`, from `from` on; `from` moves past that tag. Empty when none.
std::string attribute(const std::string& block, const std::string& tag, const std::string& name, std::size_t& from) {
  std::size_t at = block.find(tag, from);
  if (at == std::string::npos) return from = std::string::npos, "";
  std::size_t end = block.find('>', at);
  std::string element = block.substr(at, end - at);
  from = end;
  std::size_t value = element.find(" " + name + "=\"");
  if (value == std::string::npos) return "";
  value += name.size() + 3;
  return element.substr(value, element.find('"', value) - value);
}

// Every value of attribute `name` of the tags beginning with `tag`.
std::vector<std::string> attributes(const std::string& block, const std::string& tag, const std::string& name) {
  std::vector<std::string> values;
  for (std::size_t from = 0;;) {
    std::string value = attribute(block, tag, name, from);
    if (from == std::string::npos) return values;
    values.push_back(value);
  }
}

std::vector<MimeType> mimeTypes() {
  std::string xml = test::readFile(VEXOR_MIME_PACKAGE);
  std::vector<MimeType> types;
  for (std::size_t at = 0; (at = xml.find("<mime-type ", at)) != std::string::npos;) {
    std::size_t end = xml.find("</mime-type>", at);
    std::string block = xml.substr(at, end - at);
    std::size_t from = 0;
    MimeType type;
    type.name = attribute(block, "<mime-type", "type", from);
    from = 0;
    type.parent = attribute(block, "<sub-class-of", "type", from);
    type.block = block;
    types.push_back(type);
    at = end;
  }
  return types;
}

// One signature of a type: a top-level match, with the matches nested in it
// (which must hold too).
struct Signature {
  std::size_t first = 0, last = 0;
  std::string bytes;
  std::vector<Signature> conditions;
};

Signature signatureAt(const std::string& element) {
  std::size_t from = 0;
  Signature s;
  EXPECT_EQ(attribute(element, "<match", "type", from), "string") << element;
  from = 0;
  std::string offset = attribute(element, "<match", "offset", from);
  from = 0;
  s.bytes = unescape(unxml(attribute(element, "<match", "value", from)));
  std::size_t colon = offset.find(':');
  s.first = std::stoul(offset.substr(0, colon));
  s.last = colon == std::string::npos ? s.first : std::stoul(offset.substr(colon + 1));
  return s;
}

// The top-level matches of a type's magic, each with its nested conditions.
std::vector<Signature> signatures(const std::string& block) {
  std::vector<Signature> result;
  int depth = 0;
  for (std::size_t at = 0;;) {
    std::size_t open = block.find("<match", at), close = block.find("</match>", at);
    if (close != std::string::npos && (open == std::string::npos || close < open)) {
      --depth;
      at = close + 1;
      continue;
    }
    if (open == std::string::npos) break;
    std::size_t end = block.find('>', open);
    std::string element = block.substr(open, end - open + 1);
    if (depth == 0)
      result.push_back(signatureAt(element));
    else if (!result.empty())
      result.back().conditions.push_back(signatureAt(element));
    if (element[element.size() - 2] != '/') ++depth;
    at = end;
  }
  return result;
}

bool textOnly(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f);
  });
}

TEST(MimePackage, SignaturesAreTheDetectionChains) {
  std::vector<MimeType> types = mimeTypes();
  ASSERT_GT(types.size(), 30u);
  int count = 0;
  for (const MimeType& type : types) {
    std::set<TypeCode> codes;
    for (const Signature& signature : signatures(type.block)) {
      // At both ends of the range, in a file of no particular extension; the
      // nested conditions hold in the zero-filled rest.
      for (std::size_t offset : {signature.first, signature.last}) {
        std::array<std::uint8_t, kProbeSize> probe{};
        ASSERT_LE(offset + signature.bytes.size(), probe.size()) << type.name;
        std::copy(signature.bytes.begin(), signature.bytes.end(), probe.begin() + static_cast<std::ptrdiff_t>(offset));
        TypeCode code = DetectType(probe, ".XYZ");
        EXPECT_NE(code, TypeCode::Unknown) << type.name << " " << signature.bytes;
        EXPECT_TRUE(readerBuilt(code)) << type.name << " " << signature.bytes;
        codes.insert(code);
        ++count;
      }
      // A short signature of text characters would claim text files that
      // begin with that word: it needs a zero byte in the header after it.
      if (textOnly(signature.bytes) && signature.bytes.size() < 8) {
        ASSERT_EQ(signature.conditions.size(), 1u) << type.name << " claims text starting " << signature.bytes;
        const Signature& zero = signature.conditions[0];
        EXPECT_EQ(zero.bytes, std::string(1, '\0')) << type.name;
        EXPECT_EQ(zero.first, signature.bytes.size()) << type.name;
        EXPECT_GE(zero.last, 80u) << type.name;  // past the count at 72 of the EFB layout
      }
      for (const Signature& condition : signature.conditions) EXPECT_TRUE(condition.conditions.empty());
    }
    // One type, one layout.
    EXPECT_LE(codes.size(), 1u) << type.name;
  }
  EXPECT_GT(count, 40);
}

TEST(MimePackage, TypesDescendFromBytesOrZipAndClaimNoGenericExtension) {
  const std::set<std::string> generic = {"dat", "res", "bin", "big", "pak", "zip", "img", "dir", "snd", "tmp"};
  for (const MimeType& type : mimeTypes()) {
    EXPECT_TRUE(type.parent == "application/octet-stream" || type.parent == "application/zip") << type.name;
    bool hasMagic = type.block.find("<magic") != std::string::npos;
    EXPECT_TRUE(hasMagic || type.parent == "application/zip") << type.name << ": a type known only by its name";
    for (const std::string& glob : attributes(type.block, "<glob", "pattern")) {
      ASSERT_EQ(glob.rfind("*.", 0), 0u) << type.name << ": " << glob;
      EXPECT_EQ(generic.count(glob.substr(2)), 0u) << type.name << " claims " << glob;
    }
  }
}

}  // namespace
}  // namespace vx
