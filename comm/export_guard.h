// No exception crosses a C export of Tambrel: an export runs its body
// through Guarded and answers with its failure value instead.
#pragma once

namespace tambrel {

template <typename Call, typename Result> Result Guarded(Result failure, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

} // namespace tambrel
