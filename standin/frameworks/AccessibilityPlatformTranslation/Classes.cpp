// The classes this framework provides: the translation object, with no behaviour yet.
#include <memory>

#include "vnp/objc/Runtime.h"

namespace {

class AXPTranslationObject final : public vnp::objc::Object {};

class AXPTranslationObjectClass final : public vnp::objc::Class {
 public:
  AXPTranslationObjectClass() : Class("AXPTranslationObject") {}
  std::shared_ptr<vnp::objc::Object> newInstance() override { return std::make_shared<AXPTranslationObject>(); }
};

const vnp::objc::ClassRegistration translationObject{std::make_shared<AXPTranslationObjectClass>()};

}  // namespace
