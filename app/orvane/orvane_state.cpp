#include "app/orvane/orvane_state.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "core/brand_loom/error.h"

namespace quillo_app::orvane_auth {

namespace {

using quillo_core::brand_loom::BrandLoomError;
using quillo_core::brand_loom::BrandLoomResult;

// Stands in for the service client until it exists.
class UnavailableClient : public quillo_core::brand_loom::BrandLoomSearch {
 public:
  BrandLoomResult search(std::string_view) override { throw BrandLoomError(std::string(kOrvaneUnavailable)); }
  quillo_core::util::json workflow_read(std::string_view, std::string_view) override {
    throw BrandLoomError(std::string(kOrvaneUnavailable));
  }
};

}  // namespace

std::shared_ptr<quillo_core::brand_loom::BrandLoomSearch> OrvaneState::client() {
  std::call_once(made_, [this] {
    try {
      client_ = std::make_shared<UnavailableClient>();
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  });
  if (!client_) throw std::runtime_error(error_);
  return client_;
}

}  // namespace quillo_app::orvane_auth
