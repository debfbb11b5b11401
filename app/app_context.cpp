// The application context and the serving of the embedded page files.
#include "app_context.h"

#include <brotli/decode.h>

#include <array>
#include <cassert>

namespace tf {
namespace {

constexpr std::array<std::string_view, 12> kProgramCommands = {
    "get_snapshot",   "save_config",    "preview_rule", "run_preview", "discard_preview", "clear_activity",
    "retry_failures", "export_rules",   "recover_rules", "read_import", "import_rules",   "set_startup",
};

constexpr std::array<std::string_view, 2> kShellPermissions = {"plugin:dialog|open", "plugin:dialog|save"};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string base_content_security_policy() {
  // The page talks to the program through the web view's message handler,
  // not through a network request, so nothing may be fetched at all.
  return "default-src 'self'; "
         "script-src 'self'; "
         "connect-src 'none'; "
         "img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "base-uri 'none'";
}

std::span<const std::string_view> program_commands() { return kProgramCommands; }

std::span<const std::string_view> shell_permission_set() { return kShellPermissions; }

// Scans both lists with exact byte comparison, so case or surrounding spaces make a name fail; an
// empty command is refused because neither list holds an empty name.
bool command_permitted(std::string_view command) {
  for (std::string_view name : kProgramCommands)
    if (name == command) return true;
  for (std::string_view name : kShellPermissions)
    if (name == command) return true;
  return false;
}

// Keeps a pointer to `assets` rather than a copy, so the table must outlive the context. The icon
// list is copied, but each icon's png span still points at the caller's bytes.
AppContext build_app_context(const AssetTable& assets, std::span<const EmbeddedIcon> icons) {
  AppContext context;
  context.content_security_policy = base_content_security_policy();
  for (std::string_view name : kShellPermissions) context.shell_permissions.emplace_back(name);
  context.icons.assign(icons.begin(), icons.end());
  context.assets = &assets;
  return context;
}

// For example, "" and "/" give "/index.html", "app.js" gives "/app.js", and "/app.js" is returned
// unchanged.
std::string asset_key_for_path(std::string_view path) {
  if (path.empty() || path == "/" || path == "index.html") return "/index.html";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

// Each source is added with a leading space. Global sources go to every page, and the page's own
// sources go only when `key` equals page_key exactly. For example, a global source 'sha256-A'
// turns "script-src 'self';" into "script-src 'self' 'sha256-A';".
std::string page_content_security_policy(const AppContext& context, std::string_view key) {
  std::string added;
  if (context.assets != nullptr) {
    for (std::string_view source : context.assets->global_script_sources) {
      added += ' ';
      added += source;
    }
    if (key == context.assets->page_key) {
      for (std::string_view source : context.assets->page_script_sources) {
        added += ' ';
        added += source;
      }
    }
  }
  std::string policy = context.content_security_policy;
  constexpr std::string_view kScriptDirective = "script-src 'self'";
  std::size_t at = policy.find(kScriptDirective);
  assert(at != std::string::npos);
  // Inserting right after the directive's "'self'" keeps the rest of the policy and its directive
  // order as they were, so the base policy must contain that exact text.
  policy.insert(at + kScriptDirective.size(), added);
  return policy;
}

// Decodes in 64 KiB rounds. The loop repeats while the decoder reports its output buffer full, and
// each round appends only the bytes written (buffer size minus the space left).
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return make_error("Cannot start the Brotli decoder.");
  std::string out;
  std::array<std::uint8_t, 65536> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // The decoder is freed before the result is checked, so it is released on both the error and the
  // success path.
  BrotliDecoderDestroyInstance(decoder);
  // A truncated stream (which ends by asking for more input), a decoding error, or bytes left over
  // after the stream ends are all reported as corruption.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    return make_error("An embedded page file is corrupt.");
  return out;
}

// The first entry with a matching key wins. A missing table and an unknown key both give an empty
// optional, which is distinct from the error a corrupt entry returns.
Result<std::optional<ServedAsset>> serve_asset(const AppContext& context, std::string_view key) {
  if (context.assets == nullptr) return std::optional<ServedAsset>{};
  for (const EmbeddedAsset& asset : context.assets->assets) {
    if (asset.key != key) continue;
    Result<std::string> bytes = brotli_decompress(asset.brotli);
    if (!bytes.ok()) return std::move(bytes).error();
    ServedAsset served;
    served.bytes = std::move(*bytes);
    // The media type comes only from the key's suffix, and only HTML pages get a policy header.
    // Other pages leave it empty.
    if (ends_with(key, ".html")) {
      served.content_type = "text/html";
      served.content_security_policy = page_content_security_policy(context, key);
    } else if (ends_with(key, ".js")) {
      served.content_type = "text/javascript";
    } else if (ends_with(key, ".css")) {
      served.content_type = "text/css";
    } else {
      served.content_type = "application/octet-stream";
    }
    return std::optional<ServedAsset>{std::move(served)};
  }
  return std::optional<ServedAsset>{};
}

}  // namespace tf
