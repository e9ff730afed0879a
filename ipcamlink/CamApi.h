#pragma once
// CCamApi: a camera model's request table: URL templates with placeholders, keyed by request mode
// and kind, and the lists and ranges from which the placeholders are filled.
#include "ipcamlink/CamTypes.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

enum TReqMode { QUERY = 0, SET = 1, CONTINUE = 2, SAVE = 5, GOTO = 6, PARSE = 7 };

enum TCamReqKind {
    REQ_RESOL_LIST = 0,
    REQ_RESOL = 3,
    REQ_COLOR = 4,
    REQ_VIDEO = 8,
    REQ_PTZPRESET = 16,
    REQ_PAN = 17,
    REQ_TILT = 18,
    REQ_ZOOM = 19,
    REQ_PAN_TILT = 20,
    REQ_PAN_TILT_ZOOM = 21,
    REQ_IRIS = 22,
    REQ_FOCUS = 23,
};

enum TParamKey {
    PARAM_CHAN = 0, PARAM_STREAM = 1, PARAM_VIDEO_DEC = 2, PARAM_COLOR = 4, PARAM_RESOL = 5, PARAM_FPS = 6,
    PARAM_PAN_POS = 7, PARAM_TILT_POS = 8, PARAM_ZOOM_POS = 9, PARAM_IRIS_POS = 10, PARAM_FOCUS_POS = 11,
    PARAM_PAN_SPEED = 12, PARAM_TILT_SPEED = 13, PARAM_ZOOM_SPEED = 14, PARAM_IRIS_SPEED = 15,
    PARAM_FOCUS_SPEED = 16, PARAM_PRESET_NUM = 17,
};

class CCamApi {
public:
    CCamApi();

    void AddResolution(const std::string& text);
    void AddColour(const std::string& text);
    void AddStream(const std::string& text);
    void SetVideoCodecName(int value, const std::string& text);
    void SetReqURL(int mode, int kind, const std::string& tmpl);
    void ClearVideoCodecNames() { _VideoCodecNames.clear(); }

    bool PrepareURL(const TCamRegParams& reg, const TStartParams& start);
    void PrepareAllURLs(const TCamRegParams& reg, const TStartParams& start);
    std::string ReqURL(int mode, int kind) const;
    bool SetParamValue(std::string& url, int key, int value) const;
    bool IsParamUsed(int key) const;
    bool SetResolList(const std::string& answer);
    std::string SubstituteTemplate(const std::string& tmpl, const TCamRegParams& reg, const TStartParams& start) const;

    const std::vector<std::string>& ResolTexts() const { return _ResolTexts; }
    const std::vector<uint16_t>& ResolWidths() const { return _ResolWidths; }
    const std::vector<uint16_t>& ResolHeights() const { return _ResolHeights; }

    std::map<int, int> ParamMin;
    std::map<int, int> ParamMax;
    int32_t SpeedDecimals = 0;
    int32_t PositionDecimals = 1;
    bool InvertTilt = false;
    int32_t Availability[4] = {-1, -1, -1, -1};

private:
    std::vector<std::string> _ResolTexts;
    std::vector<uint16_t> _ResolWidths;
    std::vector<uint16_t> _ResolHeights;
    std::vector<std::string> _Colours;
    std::vector<std::string> _Streams;
    std::map<int, std::string> _VideoCodecNames;
    std::map<int, std::string> _AudioCodecNames;
    std::map<int, std::string> _Tags;
    std::map<int, std::map<int, std::string>> _Templates;
    std::map<int, std::map<int, std::string>> _Prepared;
};

// Replaces every occurrence of tag in text by value; whether anything was replaced. Text that the
// value brings in is not searched again, so a value holding the tag cannot make it loop.
bool ReplaceAll(const std::string& value, const std::string& tag, std::string& text);
