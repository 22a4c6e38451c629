# Thin wrappers over CMake and CTest.
#   make run   build in Release and run the study of the four scenarios on the default data into run/
#              (the study draws its charts there itself)
#   make test  build and run every test (a checked build and an ASan+UBSan build)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?= 0 0 0
CMAKE_FLAGS ?=

.PHONY: all deps release run run-classic run-all test test-checked test-sanitize bench clean fuzz fuzz-chart-quote

all: release

# Install the missing Debian packages (does nothing when all are there).
deps:
	@tools/install-deps

release: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DOLG_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-release -j $(JOBS)

# A study run on the default data into run/ (STUDY adds options, e.g. STUDY="--config examples/impatient_tax.toml").
run: release
	rm -rf run
	build-release/olg_pensions --data data --out run $(STUDY) </dev/null

# The classic program in run-classic/ (a copy of the default data), ARGS its integer arguments.
run-classic: release
	rm -rf run-classic && mkdir -p run-classic && cp data/_data_*.txt run-classic/
	cd run-classic && ../build-release/olg_pensions $(ARGS) </dev/null
	@echo "results: run-classic/results.csv"
	@tools/after_run.sh run-classic

test: deps
	$(MAKE) test-checked test-sanitize

test-checked:
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DOLG_CHECK_INDICES=ON -DOLG_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DOLG_SANITIZE=ON -DOLG_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS) -E '$(SANITIZE_SKIP)'

# Whole study runs repeated with other configurations: run once, in the checked build
# (the sanitizer build runs the whole program through the golden and failed-run tests).
# The sweep tests too: a stand-in program, and whole study runs again; and the other tool
# tests and the stopped-run test, whole processes the checked build runs alike.
SANITIZE_SKIP = Batch\.(PointsAreTheirOwnRuns|ColdStartsForget|AStartFromAnother)|RunFolder\.StoppedRunsAndASecondRun|tools\.|StudySafety\.AHundredReformsRun|Study\.(ExamplesRun|SetGivesTheResultsOfTheSameValueInTheModel|DefaultRunWritesTheClassicTableAndItsOwnTables|ManifestSaysWhatProducedTheFolder|MinistryFiguresKeepTheirIdentities|OwnReformGetsItsCharts|ReformTransitionsConvergeWhereTheDampedWarmupDiverges)|MinistryFigures\.FundsAnnuityIsWorthTheBalanceAtRetirement|tools\.sweep|ReformLevers\.(TheLawOf2011|ANoLever|ExamplesGive|APillarIRise)|DebtRule\.HoldCeiling|LongRun\.EveryScenarioSettles|PolandStatutory\.TheFourScenariosAndTheExamplesReformsSolve

bench: release
	cmake --build build-release -j $(JOBS) --target olg_bench

clean:
	rm -rf build-release build-test build-san build-fuzz run run-classic

# The libFuzzer targets (fuzz/) with Debian's clang, installed by this target alone, each
# run FUZZ_SECONDS from the committed corpus (fuzz/corpus/<target>); what they find
# goes to build-fuzz/ (crash-*, and the grown corpus in build-fuzz/corpus/<target>).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= config_reader number_reader lever_reader study_plan
fuzz:
	tools/install-deps --fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DOLG_FUZZ=ON \
	  -DOLG_BUILD_TESTS=OFF -DOLG_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  (cd build-fuzz && fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 corpus/$$t ../fuzz/corpus/$$t); \
	done

# The chart scripts' quoting (fuzz/chart_quote_fuzz.py, Python and gnuplot), FUZZ_SECONDS
# from its committed corpus; a finding goes to build-fuzz/chart_quote/crash-*.
fuzz-chart-quote:
	python3 fuzz/chart_quote_fuzz.py --seconds $(FUZZ_SECONDS)

# Every household type with every financing rule, two at a time, in run/hhH_finF,
# with their charts and run/deficit_1999_variants.png (OLG_PROGRAM overrides the program).
run-all: release
	tools/run_all
