// What belongs to the run rather than to a scenario's model while the scenarios are
// solved: who is told of the progress, and the iteration counter of the transition running.
#pragma once

namespace olg {

enum class TransitionKind;
struct ScenarioConfig;

// What a front hears while the scenarios are solved (the classic console's step lines,
// progress bar and leaving line); every hook does nothing unless overridden.  The
// model and the solvers call it and know nothing of what it prints.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A scenario is about to be prepared and solved.
  virtual void scenario_started(const ScenarioConfig&) {}
  // A transition of this kind has started (before its first iteration).
  virtual void transition_started(TransitionKind) {}
  // The head of iteration `iteration` of the running transition's solver, before its
  // evaluation: prev_gap is the summed capital gap the previous evaluation left (0 before
  // the first), tol the tolerance of the damped iteration.  The solver loop calls it.
  virtual void iteration_started(long /*iteration*/, double /*prev_gap*/, double /*tol*/) {}
  // A transition's iteration loop has converged.
  virtual void transition_converged(TransitionKind) {}
};

// What belongs to the run rather than to a scenario's model: the iteration counter of
// the transition running, and who is told of the progress (null: nobody).
struct RunProgress {
  long iteration = 0;
  RunObserver* observer = nullptr;
};

}  // namespace olg
