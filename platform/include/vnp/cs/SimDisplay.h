// The display objects a booted device hands out through its IO client: ports, their display
// descriptors, screens and screen adapters. Each protocol is an abstract class; one descriptor
// may conform to several, so they share their object base virtually.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vnp/cg/Geometry.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/UUID.h"
#include "vnp/objc/Object.h"

namespace vnp::cs {

using ObjectRef = std::shared_ptr<objc::Object>;

// The device's IO client.
class SimDeviceIOClient : public virtual objc::Object {
 public:
  ~SimDeviceIOClient() override;
  // Every port of the device (each conforms to SimDeviceIOPortInterface), or none, with why in
  // *error when the platform says.
  virtual std::optional<std::vector<ObjectRef>> ioPorts(fnd::ErrorRef* error) = 0;
};

class SimDeviceIOPortInterface : public virtual objc::Object {
 public:
  ~SimDeviceIOPortInterface() override;
  // The port's descriptor object, or null.
  virtual ObjectRef descriptor() = 0;
};

class SimDeviceIOPortDescriptorState : public virtual objc::Object {
 public:
  ~SimDeviceIOPortDescriptorState() override;
};

class SimDisplayDescriptorState : public SimDeviceIOPortDescriptorState {
 public:
  ~SimDisplayDescriptorState() override;
  // 0 is the device's main display.
  virtual std::uint16_t displayClass() = 0;
};

// Called with the new surface (an IOSurface, or another object, or null).
using SurfaceChangeCallback = std::function<void(ObjectRef surface)>;
// Called after each rendered frame with the damaged rectangles, or none.
using DamageRectanglesCallback = std::function<void(const std::optional<std::vector<cg::CGRect>>& rectangles)>;

class SimDisplayIOSurfaceRenderable : public virtual objc::Object {
 public:
  ~SimDisplayIOSurfaceRenderable() override;
  // The surface the display renders into now, or null.
  virtual ObjectRef framebufferSurface() = 0;
  virtual ObjectRef ioSurface() = 0;
  virtual void registerCallbackWithUUID_ioSurfacesChangeCallback(const fnd::UUID& uuid,
                                                                 SurfaceChangeCallback callback) = 0;
  virtual void registerCallbackWithUUID_ioSurfaceChangeCallback(const fnd::UUID& uuid,
                                                                SurfaceChangeCallback callback) = 0;
  virtual void unregisterIOSurfacesChangeCallbackWithUUID(const fnd::UUID& uuid) = 0;
  virtual void unregisterIOSurfaceChangeCallbackWithUUID(const fnd::UUID& uuid) = 0;
};

class SimDisplayRenderable : public virtual objc::Object {
 public:
  ~SimDisplayRenderable() override;
  virtual void registerCallbackWithUUID_damageRectanglesCallback(const fnd::UUID& uuid,
                                                                 DamageRectanglesCallback callback) = 0;
  virtual void unregisterDamageRectanglesCallbackWithUUID(const fnd::UUID& uuid) = 0;
};

class SimScreenProperties : public virtual objc::Object {
 public:
  ~SimScreenProperties() override;
  // The screen's unique identifier: a string object, or something else, or null.
  virtual ObjectRef uniqueId() = 0;
};

class SimScreen : public virtual objc::Object {
 public:
  ~SimScreen() override;
  // Blocks run on the queue given: a frame was rendered; the surfaces changed (two objects); the
  // screen's properties changed (one object).
  virtual void registerScreenCallbacksWithUUID(const fnd::UUID& uuid, dispatch::Queue callbackQueue,
                                               std::function<void()> frameCallback,
                                               std::function<void(ObjectRef, ObjectRef)> surfacesChangedCallback,
                                               std::function<void(ObjectRef)> propertiesChangedCallback) = 0;
  virtual void unregisterScreenCallbacksWithUUID(const fnd::UUID& uuid) = 0;
  // An object conforming to SimScreenProperties, or something else, or null.
  virtual ObjectRef screenProperties() = 0;
};

class SimScreenAdapter : public virtual objc::Object {
 public:
  ~SimScreenAdapter() override;
  // Calls the handler once, on the queue given, with the adapter's screens.
  virtual void enumerateScreensWithCompletionQueue(dispatch::Queue completionQueue,
                                                   std::function<void(std::vector<ObjectRef> screens)> handler) = 0;
};

}  // namespace vnp::cs
