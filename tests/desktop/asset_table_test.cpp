// The embedded page: exactly its three files, the policy text served with
// the host document, and the script hash that matches the served bundle.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/app_context.h"

namespace tf {
namespace {

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

TEST(AssetTable, HoldsTheHostDocumentOneScriptAndOneStyleSheet) {
  const AssetTable& table = embedded_asset_table();
  ASSERT_EQ(table.assets.size(), 3u);
  std::string script, style;
  bool host = false;
  for (const EmbeddedAsset& asset : table.assets) {
    std::string key(asset.key);
    if (key == "/index.html") host = true;
    // Keys are matched by prefix and suffix, so any text between them passes; if two keys matched
    // the same pattern, the one seen later would be kept.
    if (key.starts_with("/assets/index-") && key.ends_with(".js")) script = key;
    if (key.starts_with("/assets/index-") && key.ends_with(".css")) style = key;
  }
  ASSERT_TRUE(host);
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());

  AppContext context = build_app_context(table, embedded_icons());
  Result<std::optional<ServedAsset>> page = serve_asset(context, asset_key_for_path("index.html"));
  // The Result reports failure to serve, and the optional inside it reports whether the key
  // exists, so both must hold before dereferencing.
  ASSERT_TRUE(page.ok() && page->has_value());
  EXPECT_EQ((*page)->content_type, "text/html");
  // The host document names exactly these keys.
  EXPECT_NE((*page)->bytes.find("src=\"" + script + "\""), std::string::npos);
  EXPECT_NE((*page)->bytes.find("href=\"" + style + "\""), std::string::npos);
  EXPECT_NE((*page)->bytes.find("<div id=\"root\"></div>"), std::string::npos);

  Result<std::optional<ServedAsset>> bundle = serve_asset(context, script);
  ASSERT_TRUE(bundle.ok() && bundle->has_value());
  EXPECT_EQ((*bundle)->content_type, "text/javascript");
  // Only the host document carries a policy; the script bundle is served with an empty one.
  EXPECT_TRUE((*bundle)->content_security_policy.empty());

  // The policy pins the script by the digest of the bundle bytes actually served, so a policy
  // whose hash was taken from any other bytes fails this comparison.
  const std::string expected =
      "default-src 'self'; script-src 'self' 'sha256-" + sha256_base64((*bundle)->bytes) +
      "'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "object-src 'none'; frame-src 'none'; base-uri 'none'";
  EXPECT_EQ((*page)->content_security_policy, expected);

  Result<std::optional<ServedAsset>> sheet = serve_asset(context, style);
  ASSERT_TRUE(sheet.ok() && sheet->has_value());
  EXPECT_EQ((*sheet)->content_type, "text/css");

  // An unknown key is not an error: the Result is ok and only the optional is empty.
  Result<std::optional<ServedAsset>> missing = serve_asset(context, "/assets/other.js");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST(AssetTable, IconImagesArePngsFrom16To256) {
  std::span<const EmbeddedIcon> icons = embedded_icons();
  // Only the first and last sizes are checked, so the entries in between may be any sizes.
  ASSERT_GE(icons.size(), 6u);
  EXPECT_EQ(icons.front().size, 16);
  EXPECT_EQ(icons.back().size, 256);
  for (const EmbeddedIcon& icon : icons) {
    // The length check guards the read of bytes 1 to 3, which must spell PNG; byte 0 is not
    // compared.
    ASSERT_GT(icon.png.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.png.data()) + 1, 3), "PNG");
  }
}

TEST(AssetTable, CorruptCompressedDataIsAnError) {
  // Only the failure matters here, not which error text the decoder gives.
  const std::uint8_t junk[] = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decompress(junk).ok());
}

TEST(AssetKeys, WindowAddressMapsToTheHostDocument) {
  EXPECT_EQ(asset_key_for_path("index.html"), "/index.html");
  // Both "/" and the empty path resolve to the host document, while a path that already names
  // another asset passes through unchanged.
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(asset_key_for_path(""), "/index.html");
  EXPECT_EQ(asset_key_for_path("/assets/a.js"), "/assets/a.js");
}

}  // namespace
}  // namespace tf
