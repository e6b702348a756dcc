// Helpers of the JPEG 2000 library adapter tests: the library started with
// COMPRESSION_LIBRARY_TO_USE "ASTRA" and libasj2k.so loaded (and unloaded
// after each test: other tests expect it absent).
#pragma once

#include "compression/astra_adapter.h"
#include "compression/pictura_support.h"

namespace qv::test {

class AstraFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(selectAstraLibrary());
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    for (int& id : ids_) {
      if (id >= 0) QV_Free_Message(&id);
    }
    log_.reset();
    LibraryFixture::TearDown();
    QVI_UnloadLibrary(kJpeg2000Library);
    // A test that scripts the library's functions leaves them behind if an
    // assertion cuts it short.
    compression::astra::setFunctionsForTests(nullptr);
  }
  // A test image freed with the fixture.
  int open(const PicturaImage& image) {
    ids_.push_back(openPicturaImage(image));
    return ids_.back();
  }
  std::string logged() const { return log_ ? log_->all() : std::string(); }
  std::unique_ptr<LogCapture> log_;
  std::vector<int> ids_;
};

}  // namespace qv::test
