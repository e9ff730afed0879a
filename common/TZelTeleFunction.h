/*
 * Numbers the telemetry commands in groups that start 16 apart: 17 to 20 are single directions, 33
 * to 36 diagonals, then iris, zoom, focus, presets and position from 113.
 */
#pragma once
// Telemetry command codes: the second argument of ZelCamTele_WriteTele.
#include <cstdint>

enum TZelTeleFunction : int32_t {
    tfStop = 1,
    tfLensStop = 2,
    tfTiltUp = 17,
    tfTiltDown = 18,
    tfPanLeft = 19,
    tfPanRight = 20,
    tfUpLeft = 33,
    tfDownLeft = 34,
    tfUpRight = 35,
    tfDownRight = 36,
    tfIrisOpen = 49,
    tfIrisClose = 50,
    tfZoomWide = 65,
    tfZoomTele = 66,
    tfFocusNear = 81,
    tfFocusFar = 82,
    tfPresetSet = 97,
    tfPresetGo = 98,
    tfGotoPosition = 113,
    tfGetPosition = 114,
    tfMenuKey = 255,
};

static_assert(sizeof(TZelTeleFunction) == 4);
