#ifndef ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP
#define ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP

#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

namespace zorvex_vio {

class Type;

/// Sum of the information of several measurement systems that share the noise variance,
/// Lambda = sum H_k^T H_k and g = sum H_k^T r_k, over the union of their variables.
///
/// `compressed` turns the sum back into a measurement system (H, r) with H^T H = Lambda and
/// H^T r = g and at most as many rows as columns: the same information the QR compression of the
/// stacked rows would give, for the cost of one small factorization instead of a QR of all rows.
class InformationStack {
 public:
  /// Reserves room for `max_columns` error-state columns.
  explicit InformationStack(int max_columns = 0);

  /// Empties the stack and sets its room to `max_columns`, reusing the memory it holds.
  void reset(int max_columns);

  /// Adds one system given in the columns of `order` (variables stacked in that order).
  /// Throws std::invalid_argument when the sizes do not match `order` or the columns run out.
  void add(const std::vector<std::shared_ptr<Type>>& order,
           const Eigen::Ref<const Eigen::MatrixXd>& Lambda,
           const Eigen::Ref<const Eigen::VectorXd>& g);

  /// Adds everything another stack holds.
  void add(const InformationStack& other);

  /// First column of each variable of `order` in the stack, placing those not yet in it.
  /// Throws std::invalid_argument when the columns run out.
  std::vector<int> place(const std::vector<std::shared_ptr<Type>>& order);

  /// The summed information matrix and vector, for adding to in place at the columns `place`
  /// gives.
  Eigen::MatrixXd& information_matrix() { return Lambda_; }
  Eigen::VectorXd& information_vector() { return g_; }

  bool empty() const { return order_.empty(); }

  /// A system (H, r) over the variables `order` carrying the summed information. Directions whose
  /// information is below `relative_floor` times the largest (unobservable ones, rounding) are
  /// left out. False, with empty outputs, when nothing is left.
  bool compressed(Eigen::MatrixXd& H, Eigen::VectorXd& r, std::vector<std::shared_ptr<Type>>& order,
                  double relative_floor = 1e-10) const;

 private:
  Eigen::MatrixXd Lambda_;
  Eigen::VectorXd g_;
  int columns_used_ = 0;
  std::unordered_map<const Type*, int> column_of_;
  std::vector<std::shared_ptr<Type>> order_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP
