# Set-up, build and tests. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/release
TEST_BUILD_DIR ?= build/asan
TSAN_BUILD_DIR ?= build/tsan
CMAKE_GENERATOR ?= $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps build run run-gui test test-build test-reuse build-clang test-tsan bench format clean

all: build

deps:
	@scripts/install-deps

# The programs and their libraries; the test programs and benchmarks are
# built by `make test` and `make bench`.
CONFIGURE_RELEASE = cmake -S . -B $(BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build: deps
	$(CONFIGURE_RELEASE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target programs

# The server in the foreground until Ctrl-C. Its own folder is MOLTRANE_HOME
# (build/home unless set); the first start makes it with log/, Speech/ and
# the settings file moltrane.cfg. MODEM=/dev/ttyUSB0 makes line 1 a GSM
# modem on that device: Tambrel's SYSTEM.INI in the own folder names it as
# port 1, and the settings get a section "Modem" unless they have one.
MOLTRANE_HOME ?= $(CURDIR)/build/home
run: deps
	$(CONFIGURE_RELEASE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target moltrane
	@umask 077; mkdir -p "$(MOLTRANE_HOME)"
ifneq ($(MODEM),)
	@umask 077; printf '[Ports]\nCOM1=%s\n' "$(MODEM)" > "$(MOLTRANE_HOME)/SYSTEM.INI"
	@umask 077; grep -qi '^\[Modem\]' "$(MOLTRANE_HOME)/moltrane.cfg" 2>/dev/null || \
		printf '[Modem]\nCommPort=1\nGSM=1\n' >> "$(MOLTRANE_HOME)/moltrane.cfg"
endif
	@if [ -f "$(MOLTRANE_HOME)/SYSTEM.INI" ]; then export TAMBREL_SYSTEM_INI="$(MOLTRANE_HOME)/SYSTEM.INI"; fi; \
		MOLTRANE_HOME="$(MOLTRANE_HOME)" exec $(BUILD_DIR)/server/app/program/moltrane

# The same server with its main window, on the same folder and MODEM=.
run-gui: deps
	$(CONFIGURE_RELEASE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target moltrane-gui
	@umask 077; mkdir -p "$(MOLTRANE_HOME)"
ifneq ($(MODEM),)
	@umask 077; printf '[Ports]\nCOM1=%s\n' "$(MODEM)" > "$(MOLTRANE_HOME)/SYSTEM.INI"
	@umask 077; grep -qi '^\[Modem\]' "$(MOLTRANE_HOME)/moltrane.cfg" 2>/dev/null || \
		printf '[Modem]\nCommPort=1\nGSM=1\n' >> "$(MOLTRANE_HOME)/moltrane.cfg"
endif
	@if [ -f "$(MOLTRANE_HOME)/SYSTEM.INI" ]; then export TAMBREL_SYSTEM_INI="$(MOLTRANE_HOME)/SYSTEM.INI"; fi; \
		MOLTRANE_HOME="$(MOLTRANE_HOME)" exec $(BUILD_DIR)/server/app/window/program/moltrane-gui

# One build, with the address and undefined-behaviour sanitizers, then every
# test. A test that fails is run once more: a few end-to-end tests time real
# peers and fail now and then on a loaded machine; a fault fails twice.
test: test-build
	cd $(TEST_BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 900 --repeat until-pass:2

test-build: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Asan -DMOLTRANE_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

# The units that keep pointers to counted objects in lists (the model, the
# engine, the status document) once more with freed memory handed out again
# at once, as a release build does: a pointer kept past its object's end
# then meets the next object made there, where the sanitizer's quarantine
# would hide it. Both quarantines must be off for the address to come back.
REUSE_ASAN_OPTIONS = quarantine_size_mb=0:thread_local_quarantine_size_kb=0
test-reuse: test-build
	cd $(TEST_BUILD_DIR) && ASAN_OPTIONS=$(REUSE_ASAN_OPTIONS) ctest -j $(JOBS) --repeat until-pass:2 -L '^(model|engine)$$' --output-on-failure --timeout 900
	cd $(TEST_BUILD_DIR) && ASAN_OPTIONS=$(REUSE_ASAN_OPTIONS) ctest -j $(JOBS) --repeat until-pass:2 -L '^app$$' -R '^PagerDoc' --output-on-failure --timeout 900

# The programs and libraries with clang and without the tests: the second
# compiler finds no warning, the libraries link with its sanitizers, and
# the tree builds without its test-only libraries.
CLANG ?= clang-16
CLANG_BUILD_DIR ?= build/clang
build-clang: deps
	cmake -S . -B $(CLANG_BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Asan \
		-DCMAKE_C_COMPILER=$(CLANG) -DCMAKE_CXX_COMPILER=$(subst clang,clang++,$(CLANG)) \
		-DMOLTRANE_BUILD_TESTS=OFF -DMOLTRANE_BUILD_BENCH=OFF
	cmake --build $(CLANG_BUILD_DIR) -j $(JOBS)

# The threaded units under the thread sanitizer: each test program with the
# suites of its threaded parts (program=gtest filter). Only these programs
# are built in the TSan folder; any race report fails the run.
TSAN_TESTS = \
	platform/platform_tests=MessagePipeTest.*:PipeAddressTest.*:ChildProcess.* \
	base/base_tests=CountedObject*:ScopedLock*:LockOrder*:Socket*:Trace*:LiveObject* \
	comm/tambrel_tests=SerialTest.*:ModemTest.*:PtyModemSimulatorTest.*:TraceWriterTest.*:TimerLiveTest.* \
	iomanager/pivdex_tests=* \
	server/providers/vezo_api/vezo_api_tests=VezoApiTraceTest.* \
	script/script_tests=ExecutionTest.*:Builtins.MessageBoxes*:DdeConversationTest.*:OpcClientTest.*:ScriptEditorTest.*:ProcessStart.* \
	server/app/app_tests=TerminalEcho.*:ConfigurationReload.*:ConfigurationWriters.Concurrent*:ServerLoop.*:AutomationClass.PipeAndCom*:AutomationClass.AJobId*:SettingsWriter.*:PagerDocCopyTest.*:StatusFileWorker.* \
	server/xml/xml_tests=MessageLinkServerTest.*:BagCacheThreads.* \
	server/providers/oap/providers_oap_tests=AscomOAP* \
	server/mail/mail_tests=SmtpStandIn.*:MimeTypeManager.*:SmtpAiosmtpd.LoginAfterStartTls*:Pop3StandIn.* \
	server/providers/gateway/providers_gateway_tests=* \
	server/model/model_tests=Concurrency.*:JournalFile* \
	server/providers/paging/providers_paging_tests=Espa444Provider.*:AscomHost.*:BoschMessageServer.* \
	server/providers/fax/providers_fax_tests=FaxModem* \
	server/providers/vds/providers_vds_tests=VdsTest.* \
	server/providers/sms_files/providers_sms_files_tests=DialogsProviderTest.* \
	server/providers/display/providers_display_tests=NetDisplayLinkTest.*:Razozivov*:WibondSerial*:ValentinSerial*:VisualSerial*:SiebertTest.*:VisualNet*:WibondNet*:ValentinNet* \
	server/providers/output/providers_output_tests=MessageFileProviderTest.* \
	server/engine/engine_tests=ScriptProviderOnTheEngine.* \
	server/providers/vezo/providers_vezo_tests=* \
	clients/quembly/quembly_sender_tests=QuemblySocket.*:QuemblyPipe.*:QuemblyCom.* \
	server/providers/voice/providers_voice_tests=VoiceConvertWorker.*:SpeechConverter*:VoiceCall*:SpeechRecorder.* \
	server/providers/voice/providers_voice_tests=WaveRecorder*:SpeakerProvider*:SoundQueue* \
	components/ulmora/ulmora_tests=VoiceConvertThreads.* \
	tools/tracer/tracer_pipe_tests=MaltrowPipe.* \
	components/sonelk/sonelk_converter_tests=Tts* \
	server/engine/engine_tests=ClientIds.*:PipeServer.*:CommandQueue.*:JournalHeldFlush*:MoltraneMessageQueue.*:SocketServer*:Framing*:SilentConnections*:CallTimeouts.*:CallLogList.*:MessageSubmission.CasesFromEveryRoad:MoltraneDdeServerThreads.*:AbortAll.*:Acknowledgement.ForwardedToTheRemoteServerWhoseReplyDecides:*CommandWords*:CallLogWriter*:RemoteLinkTest.*:ScriptWorkerTest.*:MessageLink.ALinkWhoseFolder*:QuorvaneNet.* \
	server/engine/engine_tests=ItenosIncoming.*:ItenosXml.* \
	server/app/window/app_window_tests=HtmlStatusPage.* \
	server/engine/engine_tests=EadsGateway.* \
	server/providers/radio/providers_radio_tests=DAKShost.* \
	server/app/window/app_window_tests=SetupSettingsWriter.*:SetupDispatch.*-SetupDispatch.OverTcp* \
	server/providers/voice/providers_voice_tests=VoiceIsdn* \
	server/app/window/app_window_tests=SetupTargetSave.* \
	platform/platform_tests=LogindInhibitor* \
	server/app/window/app_window_tests=ShutdownGuardTest.* \
	server/setup/setup_tests=SetupPropDlg.*:SignSetupPropDlg.*:ShiftSetupPropDlg.*:TimeOfDay.*-SetupPropDlg.Screenshots* \
	server/setup/setup_tests=DbConnectionsDlg.TheEditorTests* \
	server/app/window/app_window_tests=LineCommands.Confirmed*:LineCommands.TheBatch* \
	server/app/window/app_window_tests=SetupStdMessagesSave.*:SetupRemoteQuerySave.* \
	server/setup/setup_tests=SetupMessagesDlg.*:SetupMessagesDlgSpeech.*-*Screenshots* \
	server/app/window/app_window_tests=SetupDigInCommand.*:DigitalIoCommand.*:CycleProgramCommand.*-SetupDigInCommand.Inputs*:SetupDigInCommand.AFailedWrite* \
	server/setup/setup_tests=ProviderPageTest.OneOk*
TSAN_TARGETS = $(foreach t,$(TSAN_TESTS),$(notdir $(firstword $(subst =, ,$(t)))))
# Without address-space randomisation where the system allows it: the
# sanitizer's fixed memory layout fails under high mmap entropy. The Qt
# units among them draw nothing and run without an X server.
TSAN_RUN = $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Tsan -DMOLTRANE_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	@set -f; failed=0; for entry in $(TSAN_TESTS); do \
		program=$${entry%%=*}; filter=$${entry#*=}; \
		echo "== $$program --gtest_filter=$$filter"; \
		( cd $(TSAN_BUILD_DIR)/$$(dirname $$program) && \
		  MOLTRANE_TEST=1 QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" \
		  timeout 900 $(TSAN_RUN) ./$$(basename $$program) --gtest_filter="$$filter" --gtest_brief=1 ) \
		|| { echo "** $$program failed under the thread sanitizer"; failed=1; }; \
	done; exit $$failed

bench: deps
	$(CONFIGURE_RELEASE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build
