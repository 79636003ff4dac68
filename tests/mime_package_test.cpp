// The MIME package a desktop installs: every signature it declares is one
// the detection chain recognises as a layout with a reader, every type
// descends from application/octet-stream or application/zip, and no type
// claims a generic extension.

#include <gtest/gtest.h>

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

TEST(MimePackage, SignaturesAreTheDetectionChains) {
  std::vector<MimeType> types = mimeTypes();
  ASSERT_GT(types.size(), 30u);
  int signatures = 0;
  for (const MimeType& type : types) {
    std::set<TypeCode> codes;
    std::vector<std::string> offsets = attributes(type.block, "<match", "offset");
    std::vector<std::string> values = attributes(type.block, "<match", "value");
    for (const std::string& kind : attributes(type.block, "<match", "type")) EXPECT_EQ(kind, "string") << type.name;
    ASSERT_EQ(offsets.size(), values.size()) << type.name;
    for (std::size_t m = 0; m < values.size(); ++m) {
      std::string value = unescape(unxml(values[m]));
      std::size_t colon = offsets[m].find(':');
      std::size_t first = std::stoul(offsets[m].substr(0, colon));
      std::size_t last = colon == std::string::npos ? first : std::stoul(offsets[m].substr(colon + 1));
      // At both ends of the range, in a file of no particular extension.
      for (std::size_t offset : {first, last}) {
        std::array<std::uint8_t, kProbeSize> probe{};
        ASSERT_LE(offset + value.size(), probe.size()) << type.name;
        std::copy(value.begin(), value.end(), probe.begin() + static_cast<std::ptrdiff_t>(offset));
        TypeCode code = DetectType(probe, ".XYZ");
        EXPECT_NE(code, TypeCode::Unknown) << type.name << " " << values[m];
        EXPECT_TRUE(readerBuilt(code)) << type.name << " " << values[m];
        codes.insert(code);
        ++signatures;
      }
    }
    // One type, one layout.
    EXPECT_LE(codes.size(), 1u) << type.name;
  }
  EXPECT_GT(signatures, 40);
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
