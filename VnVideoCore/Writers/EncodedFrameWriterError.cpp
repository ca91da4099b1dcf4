/*
 * Turns the error case a frame writer throws into one line of text. The thrower fills the case's
 * fields with the numbers it had at hand, such as offset, status or length, and the visitor below
 * picks the wording by the case's type and puts those numbers in.
 */
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

// Depends on the case alone and reads no other state, so the text can be made long after the
// failed call.
std::string EncodedFrameWriterErrorCases::describe(const Case& errorCase) {
  using E = EncodedFrameWriterError;
  using std::to_string;
  // Overloaded has one lambda per alternative and no catch-all, so adding a case to the variant
  // stops the build until it gets a text here. std::visit also needs a single return type, which
  // is why the fixed texts are wrapped in std::string.
  return std::visit(
      Overloaded{
          [](const E::FailedToGetDataPointer& c) {
            return "Failed to get Data Pointer at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToAccessBlockBufferData& c) {
            return "Failed to access block buffer data at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToReplaceBlockBufferData& c) {
            return "Failed to replace block buffer data at offset " + to_string(c.offset) + ": " + to_string(c.status);
          },
          [](const E::FailedToGetParameterSetCount& c) {
            return "Failed to get " + codecName(c.codec) + " parameter set count " + to_string(c.status);
          },
          [](const E::FailedToGetParameterSet& c) {
            return "Failed to get " + codecName(c.codec) + " parameter set at index " + to_string(c.index) + ": " +
                   to_string(c.status);
          },
          [](const E::FailedToCopyBlockBufferData& c) {
            return "Failed to copy block buffer data: " + to_string(c.status);
          },
          [](const E::MalformedNALUnitLength& c) {
            // For example offset 10, length 500 and remaining 20 read as "at offset 10: claims 500
            // bytes with 20 remaining".
            return "Malformed AVCC length prefix at offset " + to_string(c.offset) + ": claims " + to_string(c.length) +
                   " bytes with " + to_string(c.remaining) + " remaining";
          },
          [](const E::FailedToGetDataBuffer&) { return std::string("Failed to get data buffer"); },
          [](const E::SampleBufferNotReady&) { return std::string("Sample Buffer is not ready"); },
          [](const E::FailedToGetFormatDescription&) { return std::string("Failed to get format description"); },
          [](const E::EmptyFrame&) { return std::string("The sample holds no frame bytes"); },
          [](const E::FrameTooLarge& c) {
            return "A frame of " + to_string(c.length) + " bytes is too large for its 32-bit length field";
          },
          [](const E::UnsupportedDimensions& c) {
            return "Cannot describe a picture of " + to_string(c.width) + " x " + to_string(c.height) + " pixels";
          },
      },
      errorCase);
}

}  // namespace vn
