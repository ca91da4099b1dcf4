// Between an image loader and the class registry: the image whose static initialisers run on this
// thread, so that the classes they register remember where they came from.
#pragma once

#include <string>

namespace vnp::objc {

// While alive, classes registered on this thread record `path` as their image. Loads may nest.
class ImageLoading {
 public:
  explicit ImageLoading(std::string path);
  ~ImageLoading();
  ImageLoading(const ImageLoading&) = delete;
  ImageLoading& operator=(const ImageLoading&) = delete;

 private:
  std::string previous_;
};

}  // namespace vnp::objc
