// Event queries: End stamps the submission being recorded; GetData reports
// whether the GPU has finished it.
#pragma once

#include "device.h"

namespace plov::d3d11 {

class Query final : public Child<ID3D11Query> {
 public:
  Query(Device* d, const D3D11_QUERY_DESC& desc) : Child(d), desc_(desc) {}
  UINT GetDataSize() override { return sizeof(BOOL); }
  void GetDesc(D3D11_QUERY_DESC* out) override {
    if (out) *out = desc_;
  }
  uint64_t serial = 0;  // the submission the query's End belongs to; 0 before End

 private:
  ~Query() override = default;
  D3D11_QUERY_DESC desc_;
};

}  // namespace plov::d3d11
