// What a pixel operation gives back: its value, or why there is none. The pixel families all
// answer this way; the bitmap's COM face turns a result into an HRESULT in one place.
#pragma once

#include <QString>

#include <utility>

namespace vekImage {

enum class PixelStatus {
    Ok,
    Cancelled,   // the progress callback asked to stop
    OutOfMemory, // the pixels of the result could not be allocated
    Invalid,     // the input or the arguments cannot give a result (the text says why)
};

template <typename T>
struct PixelResult {
    PixelStatus status = PixelStatus::Ok;
    T value{};
    QString error; // empty when ok

    bool ok() const { return status == PixelStatus::Ok; }

    static PixelResult success(T value) { return {PixelStatus::Ok, std::move(value), {}}; }
    static PixelResult failure(PixelStatus status, QString error) { return {status, T{}, std::move(error)}; }
};

// The same failure as a result of another type.
template <typename T, typename U>
PixelResult<T> failureOf(const PixelResult<U>& other)
{
    return PixelResult<T>::failure(other.status, other.error);
}

struct Done {};

} // namespace vekImage
