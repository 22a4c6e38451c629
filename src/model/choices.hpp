// The run's choices that the kernels read: the household type, the financing rule, the
// kind of a transition, the method that solves it and the solvers' options (the configuration, config/config.hpp,
// holds them; the kernels include this header alone).
#pragma once

namespace olg {

// The representative household's preferences (HouseholdValues: patient, impatient).
enum class HouseholdType {
  Patient,    // no present bias (β = 1)
  Impatient,  // present bias β = 0.9
};

// How the government finances the transition.
enum class Financing {
  PublicDebt,      // debt first, up to the debt ceiling, then the consumption tax
  ConsumptionTax,  // the consumption tax balances the budget every year, debt stays at debt_y·y
};

// The three kinds of transition.
enum class TransitionKind {
  Baseline,  // pay-as-you-go pillar I between the two pay-as-you-go steady states
  Funded,    // the 1999 reform: three pension accounts from the initial steady state on
  Switch,    // new rules from a year: the base scenario's path before it, then solved again
};

// How the transitions (and with them the steady states) are solved.
enum class TransitionMethod {
  Damped,    // the damped fixed point until the summed capital gap is below tol (the classic program's)
  Anderson,  // Anderson acceleration of the undamped fixed point until no carried value changes by more than accuracy
             // relative to the largest value of its path or table
  Newton,    // quasi-Newton (multisecant Broyden) steps on G(x) − x = 0 whose secant Jacobian the run's transitions
             // share, Anderson as the fall-back; stops at accuracy as Anderson
};

// The one table of method names: the configuration key solver.method, the manifest and
// the messages read it.  A new method adds its row here and its row of traits, with its
// loop, in src/solver/ (solver/methods.hpp).
struct MethodName {
  TransitionMethod method;
  const char* name;         // the value of solver.method
  const char* description;  // for --print-config and the docs
};
inline constexpr MethodName kTransitionMethods[] = {
    {TransitionMethod::Damped, "damped", "the damped fixed point (stops at tol)"},
    {TransitionMethod::Anderson, "anderson", "Anderson acceleration of the undamped map (stops at accuracy)"},
    {TransitionMethod::Newton, "newton",
     "Newton on the market-clearing conditions (capital, labour, debt) with a Jacobian from finite differences, "
     "confirmed by the undamped map (stops at accuracy)"},
};
// The name of a method in kTransitionMethods.
const char* method_name(TransitionMethod m);

// How the steady states are solved.
enum class SteadyMethod {
  Damped,  // the damped fixed point on capital (the classic program's)
  Newton,  // a quasi-Newton (Powell hybrid) root of the undamped map, the damped one as fall-back
};

// Options of the steady-state solvers.
struct SteadyStateOptions {
  SteadyMethod method = SteadyMethod::Damped;
  // Damped fixed-point iterations of every steady state: a fixed number, never fewer.
  int iterations = 10'000;
  // The steady state counts as converged when its last change of capital is below this.
  double tolerance = 1e-10;
};

// Options of the transition solvers (their damping and tolerance are parameters).
struct TransitionOptions {
  // A transition that has not converged after this many iterations stops with a warning.
  long max_iterations = 10'000'000;
  // A transition whose error has not gone below its lowest value for this many
  // iterations stops as stalled, with a warning, like one that reached the cap.
  long stall_iterations = 20'000;
  // The method; Anderson also stops the steady states once capital changes by less than accuracy.
  TransitionMethod method = TransitionMethod::Damped;
  // Anderson: the number of past iterates the least-squares step combines (1..kMaxAndersonMemory).
  int anderson_memory = 5;
  // Anderson: the weight β of the map's new value in each step, in (0, 1]; the safeguard halves it.
  double anderson_mixing = 0.5;
  // Anderson: damped iterations (the Damped method's own) before the acceleration starts.
  int warmup_iterations = 5;
  // Anderson: converged when no carried value changes by more than this, relative to the larger of
  // itself and the largest value of its quantity (its path or table).
  double accuracy = 1e-10;
};

// The largest Anderson memory (the least-squares problem lives on the stack up to this size).
inline constexpr int kMaxAndersonMemory = 16;

}  // namespace olg
