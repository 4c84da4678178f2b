// Build-time tool for the embedded page.
//
//   pack_assets assemble FRONTEND_DIR PAGE_LIST OUT_HTML
//       Builds index.html from the page list: one path per line (relative to
//       FRONTEND_DIR), blank lines and lines starting with '#' ignored; lines
//       before "---body---" go into <head>, lines after it into <body>. A .css
//       file becomes its own <style>, a .js file its own <script>, an .html
//       file is inserted as it is.
//
//   pack_assets embed OUT_CPP DIR KEY...
//       Writes a C++ source holding the files DIR/KEY, each compressed with
//       Brotli, and the script hash of every ".js" key.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool write_if_changed(const fs::path& p, const std::string& bytes) {
    std::string old;
    if (read_file(p, old) && old == bytes) return true;
    fs::create_directories(p.parent_path());
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int assemble(const fs::path& dir, const fs::path& list, const fs::path& out) {
    std::string text;
    if (!read_file(list, text)) {
        std::cerr << "pack_assets: cannot read " << list << "\n";
        return 1;
    }
    std::string head, body;
    bool in_body = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string entry = trim(line);
        if (entry.empty() || entry[0] == '#') continue;
        if (entry == "---body---") {
            in_body = true;
            continue;
        }
        std::string content;
        if (!read_file(dir / entry, content)) {
            std::cerr << "pack_assets: " << list.filename().string() << " names a missing file: " << entry << "\n";
            return 1;
        }
        std::string& part = in_body ? body : head;
        std::string ext = fs::path(entry).extension().string();
        if (ext == ".css") {
            part += "<style>" + content + "</style>";
        } else if (ext == ".js") {
            part += "<script>" + content + "</script>";
        } else if (ext == ".html") {
            part += content;
        } else {
            std::cerr << "pack_assets: unknown kind of page file: " << entry << "\n";
            return 1;
        }
    }
    std::string page = "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\">" + head + "</head><body>" +
                       body + "</body></html>";
    if (!write_if_changed(out, page)) {
        std::cerr << "pack_assets: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

bool brotli(const std::string& in, std::string& out) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

std::string script_hash(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

int embed(const fs::path& out, const fs::path& dir, const std::vector<std::string>& keys) {
    std::ostringstream src;
    src << "// Generated at build time from the assembled page. Do not edit.\n"
           "#include \"platform/asset_table.h\"\n\nnamespace quorvane::platform {\n\nnamespace {\n";
    std::ostringstream table, hashes;
    int i = 0;
    for (const std::string& key : keys) {
        std::string raw, packed;
        if (!read_file(dir / key, raw)) {
            std::cerr << "pack_assets: cannot read " << (dir / key) << "\n";
            return 1;
        }
        if (!brotli(raw, packed)) {
            std::cerr << "pack_assets: cannot compress " << key << "\n";
            return 1;
        }
        src << "const unsigned char d" << i << "[] = {";
        for (size_t k = 0; k < packed.size(); ++k) {
            if (k % 24 == 0) src << "\n";
            src << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ",";
        }
        src << "\n};\n";
        table << "    {" << c_string("/" + key) << ", d" << i << ", sizeof d" << i << ", " << raw.size() << "},\n";
        if (fs::path(key).extension() == ".js") hashes << "    " << c_string(script_hash(raw)) << ",\n";
        ++i;
    }
    src << "const AssetEntry kEntries[] = {\n" << table.str() << "};\n";
    src << "const char* const kHashes[] = {\n" << hashes.str() << "    nullptr,\n};\n";
    src << "}  // namespace\n\n"
           "std::span<const AssetEntry> asset_entries() { return kEntries; }\n\n"
           "std::vector<std::string> script_hashes() {\n"
           "    std::vector<std::string> out;\n"
           "    for (const char* const* h = kHashes; *h; ++h) out.emplace_back(*h);\n"
           "    return out;\n}\n\n"
           "}  // namespace quorvane::platform\n";
    if (!write_if_changed(out, src.str())) {
        std::cerr << "pack_assets: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "assemble") return assemble(args[1], args[2], args[3]);
    if (args.size() >= 4 && args[0] == "embed")
        return embed(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    std::cerr << "usage: pack_assets assemble DIR LIST OUT | embed OUT DIR KEY...\n";
    return 2;
}
