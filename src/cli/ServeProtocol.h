// The line protocol of "varnix-cli serve", and the same JSON for markers elsewhere: one JSON
// object per request line, one JSON object per answer line.
//
//   ready    {"ready":true,"width":W,"height":H,"ms":N}, once, when the image is preprocessed
//   request  {"markers": [[x, y, type], ...], "out": "MASK.png", "aa": "soft", "id": ...,
//             "cutout": "CUT.png", "overlay": "OUT.png"}
//            x and y are whole numbers (32-bit), type 0 (object) or 1 (background); "out" is a
//            non-empty file name; "aa" (a method name as on the command line), "id" (any JSON
//            value, echoed), "cutout" and "overlay" (non-empty file names) are optional.
//            Other members are ignored.
//   answer   {"ok":true,"id":...,"out":"MASK.png","cutout":...,"overlay":...,"ms":12.345}
//            or {"ok":false,"id":...,"error":"..."}; "id", "cutout" and "overlay" only when the
//            request had them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliArguments.h"

namespace varnix {

struct TServeRequest {
  std::vector<TMarkerSpec> Markers;
  std::string Out;
  std::string Cutout;   // empty: none asked for
  std::string Overlay;  // empty: none asked for
  int AntiAliasing = -1;  // -1: the session's default
  std::string Id;  // the request's "id" as JSON text; empty when it had none
};

// Parses one request line. Answers false with the reason in Error when the line is not a valid
// request; Request.Id is filled whenever the line is an object with an "id", also then.
bool ParseServeRequest(const std::string& Line, TServeRequest& Request, std::string& Error);

// The answer lines, without the line end.
std::string ServeReady(int32_t Width, int32_t Height, double Milliseconds);
std::string ServeSuccess(const TServeRequest& Request, double Milliseconds);
std::string ServeFailure(const std::string& Error, const std::string& Id = std::string());

// Markers as JSON text: either an object with a "markers" array (as a request has it; its other
// members are ignored), or one [x, y, type] array per line (blank lines ignored). Answers false
// with the reason in Error for anything else.
bool ParseMarkersJson(const std::string& Text, std::vector<TMarkerSpec>& Markers, std::string& Error);
// "[x, y, type]", one marker as the two forms above write it.
std::string MarkerJson(const TMarkerSpec& Marker);

}  // namespace varnix
