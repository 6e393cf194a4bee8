/*
 * Reads and writes the JSON lines of the serve protocol with nlohmann::json. ParseServeRequest
 * turns one line into a TServeRequest, and ServeReady, ServeSuccess and ServeFailure build the
 * answers. The marker checks are shared with ParseMarkersJson, which also accepts one [x, y, type]
 * array per line. Bad input is reported as false plus a message naming the member or line, not
 * thrown. Answers use ordered_json, so members appear in the order they are set.
 */
#include "cli/ServeProtocol.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

namespace varnix {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A JSON number that is a whole number within 32 bits (12 and 12.0 both count).
bool WholeInt32(const json& Value, int32_t& Result) {
  // nlohmann keeps non-negative integers as unsigned, so 12 takes this branch and -12 the next;
  // both are range-checked before the cast.
  if (Value.is_number_integer()) {
    if (Value.is_number_unsigned()) {
      const auto V = Value.get<uint64_t>();
      if (V > INT32_MAX) return false;
      Result = static_cast<int32_t>(V);
      return true;
    }
    const auto V = Value.get<int64_t>();
    if (V < INT32_MIN || V > INT32_MAX) return false;
    Result = static_cast<int32_t>(V);
    return true;
  }
  if (Value.is_number_float()) {
    const double V = Value.get<double>();
    // 12.0 gives 12, while 12.5, 1e10 and NaN are rejected.
    if (!std::isfinite(V) || V != std::floor(V) || V < INT32_MIN || V > INT32_MAX) return false;
    Result = static_cast<int32_t>(V);
    return true;
  }
  return false;
}

// One [x, y, type] entry; Name says which one in the error ("marker 3").
bool ParseMarker(const json& M, const std::string& Name, TMarkerSpec& Marker, std::string& Error) {
  int32_t Type = 0;
  // The size check comes before the indexing, so a short array is rejected without reading
  // M[0..2].
  if (!M.is_array() || M.size() != 3 || !WholeInt32(M[0], Marker.Position.X) || !WholeInt32(M[1], Marker.Position.Y) ||
      !WholeInt32(M[2], Type)) {
    Error = Name + " must be [x, y, type] with whole numbers";
    return false;
  }
  if (Type != 0 && Type != 1) {
    Error = Name + " has type " + std::to_string(Type) + "; use 0 for object, 1 for background";
    return false;
  }
  Marker.Type = Type;
  return true;
}

bool ParseMarkerArray(const json& Root, std::vector<TMarkerSpec>& Markers, std::string& Error) {
  const auto Found = Root.find("markers");
  if (Found == Root.end() || !Found->is_array()) {
    Error = "\"markers\" must be an array of [x, y, type] entries";
    return false;
  }
  // Stops at the first bad entry; earlier entries stay appended, and Markers is not cleared here.
  for (size_t i = 0; i < Found->size(); ++i) {
    TMarkerSpec Marker;
    if (!ParseMarker((*Found)[i], "marker " + std::to_string(i), Marker, Error)) return false;
    Markers.push_back(Marker);
  }
  return true;
}

// A file name member: absent is fine, present must be a non-empty string.
bool FileMember(const json& Root, const char* Name, std::string& Value, std::string& Error) {
  const auto Found = Root.find(Name);
  if (Found == Root.end()) return true;
  if (!Found->is_string() || Found->get<std::string>().empty()) {
    Error = std::string("\"") + Name + "\" must be the name of a file to write";
    return false;
  }
  Value = Found->get<std::string>();
  return true;
}

// Messages are the system's 8-bit text; invalid UTF-8 is replaced rather than thrown about.
std::string Dump(const ordered_json& Answer) {
  // Indent -1 keeps the whole answer on one line, as the line protocol needs.
  return Answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void PutId(ordered_json& Answer, const std::string& Id) {
  // Id holds JSON text, so it is parsed back and the answer echoes the same value: 7 stays a
  // number, not the string "7".
  if (!Id.empty()) Answer["id"] = ordered_json::parse(Id, nullptr, false);
}

// Rounds to the microsecond: 12.34567 ms gives 12.346.
double ThreeDecimals(double Milliseconds) { return std::round(Milliseconds * 1000.0) / 1000.0; }

}  // namespace

bool ParseServeRequest(const std::string& Line, TServeRequest& Request, std::string& Error) {
  // Absent optional members are left untouched below, so the reset keeps an earlier request's
  // values out.
  Request = TServeRequest();
  const json Root = json::parse(Line, nullptr, /*allow_exceptions=*/false);
  if (Root.is_discarded()) {
    Error = "the line is not valid JSON";
    return false;
  }
  if (!Root.is_object()) {
    Error = "the request must be a JSON object";
    return false;
  }
  // The id is read before any check, so a failure answer can still echo it.
  if (const auto Id = Root.find("id"); Id != Root.end())
    Request.Id = Id->dump(-1, ' ', false, json::error_handler_t::replace);
  if (!ParseMarkerArray(Root, Request.Markers, Error)) return false;
  if (Request.Markers.empty()) {
    Error = "\"markers\" is empty; at least one marker is needed";
    return false;
  }
  const auto Out = Root.find("out");
  if (Out == Root.end() || !Out->is_string() || Out->get<std::string>().empty()) {
    Error = "\"out\" must be the name of the mask file to write";
    return false;
  }
  Request.Out = Out->get<std::string>();
  if (!FileMember(Root, "cutout", Request.Cutout, Error) || !FileMember(Root, "overlay", Request.Overlay, Error))
    return false;
  const auto Aa = Root.find("aa");
  if (Aa != Root.end() && !Aa->is_null()) {
    // A null value counts as absent; a non-string gets -1 and the same error as an unknown name.
    const int Method = Aa->is_string() ? AntiAliasingFromName(Aa->get<std::string>()) : -1;
    if (Method < 0) {
      Error = "\"aa\" must be one of none, sharp, medium, soft, very-soft";
      return false;
    }
    Request.AntiAliasing = Method;
  }
  return true;
}

std::string ServeReady(int32_t Width, int32_t Height, double Milliseconds) {
  return Dump(ordered_json{{"ready", true}, {"width", Width}, {"height", Height}, {"ms", ThreeDecimals(Milliseconds)}});
}

std::string ServeSuccess(const TServeRequest& Request, double Milliseconds) {
  ordered_json Answer = {{"ok", true}};
  PutId(Answer, Request.Id);
  Answer["out"] = Request.Out;
  if (!Request.Cutout.empty()) Answer["cutout"] = Request.Cutout;
  if (!Request.Overlay.empty()) Answer["overlay"] = Request.Overlay;
  Answer["ms"] = ThreeDecimals(Milliseconds);
  return Dump(Answer);
}

std::string ServeFailure(const std::string& Error, const std::string& Id) {
  // "ok" first, as in the success answer, so that both kinds of line start alike.
  ordered_json Answer = {{"ok", false}};
  PutId(Answer, Id);
  Answer["error"] = Error;
  return Dump(Answer);
}

bool ParseMarkersJson(const std::string& Text, std::vector<TMarkerSpec>& Markers, std::string& Error) {
  Markers.clear();
  const json Root = json::parse(Text, nullptr, /*allow_exceptions=*/false);
  // Any non-object, including a single "[x, y, type]" line, falls through to the line form.
  if (!Root.is_discarded() && Root.is_object()) return ParseMarkerArray(Root, Markers, Error);
  std::istringstream Lines(Text);
  int Number = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    // Blank lines are counted too, so messages give the line as it stands in the text; text
    // without any entries gives true and no markers.
    ++Number;
    if (Line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json Entry = json::parse(Line, nullptr, false);
    TMarkerSpec Marker;
    if (Entry.is_discarded()) {
      Error = "line " + std::to_string(Number) + " is not valid JSON";
      return false;
    }
    if (!ParseMarker(Entry, "line " + std::to_string(Number), Marker, Error)) return false;
    Markers.push_back(Marker);
  }
  return true;
}

std::string MarkerJson(const TMarkerSpec& Marker) {
  // For example "[12, 34, 0]", the form the line reader above accepts.
  return "[" + std::to_string(Marker.Position.X) + ", " + std::to_string(Marker.Position.Y) + ", " +
         std::to_string(Marker.Type) + "]";
}

}  // namespace varnix
