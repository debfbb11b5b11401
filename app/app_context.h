// The program's fixed description of itself: identity, the one window, the
// page's content security policy and permission set, the default icon and
// the table of the page's embedded files, with the serving of those files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tf {

inline constexpr std::string_view kProductName = "Tidyframe";
inline constexpr std::string_view kVersion = "0.2.3";
inline constexpr std::string_view kIdentifier = "com.brenlox.tidyframe";
inline constexpr std::string_view kDescription = "Local-first file automation, quietly in your menu bar";
inline constexpr std::string_view kPackageName = "tidyframe";
inline constexpr std::string_view kMainWindowLabel = "main";

// The page's origin and address: the window's page "index.html" is served
// as the key "/index.html".
inline constexpr std::string_view kPageScheme = "tidyframe";
inline constexpr std::string_view kPageOrigin = "tidyframe://localhost";
inline constexpr std::string_view kPageUrl = "tidyframe://localhost/index.html";

// One file of the page, stored Brotli-compressed under its key ("/...").
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// One PNG image of the application icon, square.
struct EmbeddedIcon {
  int size = 0;
  std::span<const std::uint8_t> png;
};

// The page's files and the script sources the policy admits.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  // Script sources for every page: "'sha256-<base64>'" of each bundle.
  std::span<const std::string_view> global_script_sources;
  // Script sources per page key (the host document has no inline script).
  std::string_view page_key;
  std::span<const std::string_view> page_script_sources;
};

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string title{kProductName};
  std::string url = "index.html";
  int width = 1220;
  int height = 820;
  int min_width = 920;
  int min_height = 640;
  bool visible = false;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version{kVersion};
  std::string identifier{kIdentifier};
  std::string description{kDescription};
  std::string package_name{kPackageName};
  WindowConfig window;
  // The policy before the script sources are added when a page is served.
  std::string content_security_policy;
  // The shell commands the window may call besides the program's own.
  std::vector<std::string> shell_permissions;
  // The application icon as PNG images, smallest first; empty when missing.
  std::vector<EmbeddedIcon> icons;
  const AssetTable* assets = nullptr;
};

// The application icon images built into the program.
std::span<const EmbeddedIcon> embedded_icons();

// The page's files built into the program.
const AssetTable& embedded_asset_table();

// The base policy: nine directives, "script-src 'self'" without the hash.
std::string base_content_security_policy();

// The twelve commands of the program (the order of the command table).
std::span<const std::string_view> program_commands();

// The shell commands admitted for the main window: the dialog service's open
// and save.
std::span<const std::string_view> shell_permission_set();

// True when the window may call `command`: one of the twelve or a permitted
// shell command, compared byte for byte.
bool command_permitted(std::string_view command);

// Builds the context around the given table and icons.
AppContext build_app_context(const AssetTable& assets, std::span<const EmbeddedIcon> icons);

// A page file ready to send.
struct ServedAsset {
  std::string bytes;
  std::string content_type;
  // The "Content-Security-Policy" header for HTML pages, else empty.
  std::string content_security_policy;
};

// Maps a requested path to its key ("" and "index.html" give "/index.html").
std::string asset_key_for_path(std::string_view path);

// The policy of an HTML page: the base policy with every global script source
// and the page's own sources added to "script-src", directive order kept.
std::string page_content_security_policy(const AppContext& context, std::string_view key);

// Looks `key` up, decompresses it and adds the media type and, for an HTML
// page, the policy. A missing key gives std::nullopt; a corrupt entry an
// error.
Result<std::optional<ServedAsset>> serve_asset(const AppContext& context, std::string_view key);

// Decompresses one Brotli stream (RFC 7932).
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace tf
