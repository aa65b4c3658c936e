#include "tools/mkcrs/mkcrs.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/cli11_pages.h"
#include "common/json.h"
#include "common/png.h"
#include "common/wav.h"

namespace mkcrs {

namespace {


std::string Seconds(uint32_t samples, uint32_t rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", double(samples) / rate);
  return buf;
}

bool WriteTextFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  if (out) out.close();
  return bool(out);
}

struct BuildOptions {
  std::string out;
  std::vector<std::string> sounds, icons;  // ID=FILE
};

int Build(const BuildOptions& o, std::ostream& err) {
  std::vector<qv::CrsResource> resources;
  struct Kind {
    const std::vector<std::string>& args;
    const char* option;
    bool (*load)(const std::filesystem::path&, int16_t, qv::CrsResource&, std::string*);
  };
  for (const Kind& kind : {Kind{o.sounds, "--sound", SoundFromWav}, Kind{o.icons, "--icon", IconFromPng}}) {
    for (const std::string& arg : kind.args) {
      int16_t id = 0;
      std::string file;
      std::string why;
      if (!ParseIdAssignment(arg, id, file, &why)) {
        err << "mkcrs build: " << kind.option << " " << arg << ": " << why << "\n";
        return kExitUsage;
      }
      qv::CrsResource r;
      if (!kind.load(file, id, r, &why)) {
        err << "mkcrs build: " << why << "\n";
        return kExitBadInput;
      }
      for (const qv::CrsResource& other : resources) {
        if (other.type == r.type && other.id == r.id) {
          err << "mkcrs build: " << kind.option << " " << arg << ": resource "
              << qv::CrsEntryName(r.type, r.id) << " given twice\n";
          return kExitUsage;
        }
      }
      resources.push_back(std::move(r));
    }
  }
  std::string why;
  if (!qv::WriteCrsFile(o.out, resources, &why)) {
    err << "mkcrs build: " << why << "\n";
    return kExitBadInput;
  }
  return kExitOk;
}

struct ListOptions {
  std::string file;
  bool json = false;
};

int List(const ListOptions& o, std::ostream& out, std::ostream& err) {
  qv::CrsFile crs;
  std::string why;
  if (!crs.Load(o.file, &why)) {
    err << "mkcrs list: " << why << "\n";
    return kExitBadInput;
  }
  out << (o.json ? ListJson(crs, o.file) : ListText(crs, o.file));
  return kExitOk;
}

struct EmbedOptions {
  std::string file, out;
};

int Embed(const EmbedOptions& o, std::ostream& err) {
  qv::CrsFile crs;
  std::string why;
  if (!crs.Load(o.file, &why)) {
    err << "mkcrs embed: " << why << "\n";
    return kExitBadInput;
  }
  if (!WriteTextFile(o.out, EmbedSource(crs.Bytes()))) {
    err << "mkcrs embed: " << o.out << ": cannot write the file\n";
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace

bool ParseIdAssignment(const std::string& text, int16_t& id, std::string& file,
                       std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    if (error) *error = "expected ID=FILE";
    return false;
  }
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + eq;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < -32768 || value > 32767) {
    if (error) *error = "ID must be a whole number from -32768 to 32767";
    return false;
  }
  id = int16_t(value);
  file = text.substr(eq + 1);
  return true;
}

bool SoundFromWav(const std::filesystem::path& file, int16_t id, qv::CrsResource& out,
                  std::string* error) {
  std::vector<uint8_t> samples;
  qv::WavFormat format;
  if (!qv::ReadWavMono8(file, samples, format, error)) return false;
  out = {qv::kCrsTypeSound, id, qv::MakeSoundResource(samples, format.sampleRate)};
  return true;
}

bool IconFromPng(const std::filesystem::path& file, int16_t id, qv::CrsResource& out,
                 std::string* error) {
  std::vector<uint8_t> rgba;
  int w = 0;
  int h = 0;
  if (!qv::ReadPngRGBA(file, rgba, w, h, error)) return false;
  if (w > qv::kCrsMaxIconSide || h > qv::kCrsMaxIconSide) {
    if (error) {
      *error = file.string() + ": a picture of " + std::to_string(w) + "x" + std::to_string(h) +
               " is too large for an icon (at most " + std::to_string(qv::kCrsMaxIconSide) +
               " a side)";
    }
    return false;
  }
  out = {qv::kCrsTypeIcon, id, qv::MakeIconResource(rgba.data(), w, h)};
  return true;
}

std::string ListText(const qv::CrsFile& file, const std::string& name) {
  std::ostringstream out;
  const size_t n = file.Entries().size();
  out << name << ": " << n << (n == 1 ? " resource, " : " resources, ") << file.Bytes().size()
      << " bytes\n";
  char line[160];
  std::snprintf(line, sizeof line, "%-8s %6s %8s  %s\n", "type", "id", "bytes", "contents");
  out << line;
  for (const qv::CrsEntry& e : file.Entries()) {
    const auto data = file.Data(e);
    std::string contents;
    if (e.type == qv::kCrsTypeSound) {
      qv::CrsSoundInfo info;
      qv::ParseSoundResource(data, info, nullptr);
      contents = "sound, " + std::to_string(info.sampleRate) + " Hz, " +
                 std::to_string(info.sampleBytes) + " samples, " +
                 Seconds(info.sampleBytes, info.sampleRate) + " s";
    } else if (e.type == qv::kCrsTypeIcon) {
      int w = 0;
      int h = 0;
      qv::ParseIconResource(data, w, h, nullptr);
      contents = "colour icon, " + std::to_string(w) + "x" + std::to_string(h);
    }
    const std::string type = "'" + qv::FourCCText(e.type) + "'";
    std::snprintf(line, sizeof line, "%-8s %6d %8u  %s\n", type.c_str(), e.id,
                  unsigned(e.length), contents.c_str());
    out << line;
  }
  return out.str();
}

std::string ListJson(const qv::CrsFile& file, const std::string& name) {
  qv::JsonWriter j;
  j.BeginObject().Field("file", name).Field("bytes", file.Bytes().size()).Key("resources").BeginArray();
  for (const qv::CrsEntry& e : file.Entries()) {
    j.BeginObject()
        .Field("type", qv::FourCCText(e.type))
        .Field("id", e.id)
        .Field("offset", e.offset)
        .Field("length", e.length);
    const auto data = file.Data(e);
    if (e.type == qv::kCrsTypeSound) {
      qv::CrsSoundInfo info;
      qv::ParseSoundResource(data, info, nullptr);
      j.Field("sampleRate", info.sampleRate).Field("samples", info.sampleBytes);
      j.Key("seconds").Fixed(double(info.sampleBytes) / info.sampleRate, 3);
    } else if (e.type == qv::kCrsTypeIcon) {
      int w = 0;
      int h = 0;
      qv::ParseIconResource(data, w, h, nullptr);
      j.Field("width", w).Field("height", h);
    }
    j.EndObject();
  }
  j.EndArray().EndObject();
  return j.Text() + "\n";
}

std::string EmbedSource(const std::vector<uint8_t>& bytes) {
  std::string out =
      "// Generated by mkcrs embed from the default resource file; do not edit.\n"
      "#include \"common/default_crs.h\"\n\n"
      "const unsigned char kDefaultUpdateCrs[] = {";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out += buf;
  }
  if (bytes.empty()) out += "0";
  out += "\n};\nconst std::size_t kDefaultUpdateCrsSize = " + std::to_string(bytes.size()) +
         ";\n";
  return out;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Builds, lists and embeds the installer's resource file (UPDATE.CRS)", "mkcrs"};
  app.require_subcommand(1);

  BuildOptions b;
  CLI::App* build = app.add_subcommand("build", "Build a resource file from WAV and PNG files");
  build->add_option("OUT", b.out, "Resource file to write")->required();
  build->add_option("--sound", b.sounds, "A 'snd ' resource: ID=FILE.wav (repeatable)");
  build->add_option("--icon", b.icons, "A 'cicn' resource: ID=FILE.png (repeatable)");

  ListOptions l;
  CLI::App* list = app.add_subcommand("list", "Print the directory of a resource file");
  list->add_option("FILE", l.file, "Resource file")->required();
  list->add_flag("--json", l.json, "Print JSON");

  EmbedOptions e;
  CLI::App* embed = app.add_subcommand("embed", "Write a C++ source holding a resource file");
  embed->add_option("FILE", e.file, "Resource file")->required();
  embed->add_option("OUT", e.out, "C++ source to write")->required();
  qv::cli::AddStandardOptions(app, "mkcrs", out);

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int code = qv::cli::ReportParseError(app, e, "mkcrs", out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (*build) return Build(b, err);
  if (*list) return List(l, out, err);
  return Embed(e, err);
}

}  // namespace mkcrs
