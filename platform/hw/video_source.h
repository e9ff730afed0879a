#pragma once
// What one video wire carries now: a camera, the output of a switch, or nothing.
#include <memory>

namespace zel::hw {

class Camera;

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // The camera whose signal is on the wire now (nullptr: no signal). Safe from any thread.
    virtual Camera* camera() const = 0;
};

// A camera wired straight to an input.
class CameraWire : public VideoSource {
public:
    explicit CameraWire(Camera* camera) : camera_(camera) {}
    Camera* camera() const override { return camera_; }

private:
    Camera* camera_;
};

} // namespace zel::hw
