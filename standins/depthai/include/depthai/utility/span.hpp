/*
 * Passes a pointer and count, or a vector, as one argument without copying elements; growing or
 * destroying the vector leaves the view dangling.
 */
#pragma once
#include <cstddef>
#include <type_traits>
#include <vector>

namespace dai {

/// Non-owning view of contiguous elements (the subset of std::span the SDK's signatures need).
template <class T>
class span {
 public:
  using element_type = T;
  using size_type = std::size_t;

  constexpr span() noexcept = default;
  constexpr span(T* data, size_type size) noexcept : data_(data), size_(size) {}
  // The array-pointer test lets U gain const but not change type: vector<int> gives span<const
  // int>, while a vector of derived objects cannot become a span of their base.
  template <class U, class = std::enable_if_t<std::is_convertible<U (*)[], T (*)[]>::value>>
  span(std::vector<U>& v) noexcept : data_(v.data()), size_(v.size()) {}
  template <class U, class = std::enable_if_t<std::is_convertible<const U (*)[], T (*)[]>::value>>
  span(const std::vector<U>& v) noexcept : data_(v.data()), size_(v.size()) {}

  constexpr T* data() const noexcept { return data_; }
  constexpr size_type size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }
  // Unchecked: i must be below size().
  constexpr T& operator[](size_type i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_type size_ = 0;
};

}  // namespace dai
