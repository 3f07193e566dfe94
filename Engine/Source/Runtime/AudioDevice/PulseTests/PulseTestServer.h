// A sound server of the test's own: pulseaudio started with a private runtime directory and home
// (never a desktop's server), without its default configuration, serving the native protocol on a
// socket in that directory, with null sinks at 48000 Hz. Its start is bounded (ready once pactl
// answers on the socket); the destructor ends and reaps it. Pactl runs against the same socket.
// And the device layer's settings naming a backend and a server for a while.
// Header-only, for the tests of the device layer and of its users.
#pragma once

#include "AudioDevice/AudioBackend.h"
#include "Misc/ConfigCache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace AudioDeviceTest
{
class FPulseTestServer
{
public:
	explicit FPulseTestServer(const std::vector<std::string>& SinkNames)
	{
		char Template[] = "/tmp/qnvpulseXXXXXX";
		Directory = mkdtemp(Template) ? Template : "";
		if (Directory.empty())
		{
			return;
		}
		const std::string Runtime = Directory + "/run";
		const std::string Home = Directory + "/home";
		mkdir(Runtime.c_str(), 0700);
		mkdir(Home.c_str(), 0700);
		Socket = Runtime + "/native";
		std::vector<std::string> Arguments = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
			"--log-target=file:" + Directory + "/pulse.log", "-L",
			"module-native-protocol-unix auth-anonymous=1 socket=" + Socket};
		for (const std::string& Sink : SinkNames)
		{
			Arguments.push_back("-L");
			Arguments.push_back("module-null-sink sink_name=" + Sink + " rate=48000");
		}
		Pid = fork();
		if (Pid == 0)
		{
			// The server ends with the test process, even one that a sanitizer stops without
			// running destructors, and never holds the test's output open: a server left behind
			// with it would keep the test runner waiting for that output for ever.
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (getppid() == 1)
			{
				_exit(126);
			}
			const int Null = open("/dev/null", O_RDWR);
			if (Null >= 0)
			{
				dup2(Null, 0);
				dup2(Null, 1);
				dup2(Null, 2);
			}
			setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
			setenv("HOME", Home.c_str(), 1);
			unsetenv("PULSE_SERVER");
			unsetenv("DBUS_SESSION_BUS_ADDRESS");
			std::vector<char*> Argv;
			for (std::string& Argument : Arguments)
			{
				Argv.push_back(Argument.data());
			}
			Argv.push_back(nullptr);
			execvp("pulseaudio", Argv.data());
			_exit(127);
		}
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < Deadline)
		{
			if (Pactl("info") == 0)
			{
				bReady = true;
				return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	}

	~FPulseTestServer()
	{
		if (Pid > 0)
		{
			kill(Pid, SIGTERM);
			int Status = 0;
			waitpid(Pid, &Status, 0);
		}
		if (!Directory.empty())
		{
			std::system(("rm -rf '" + Directory + "'").c_str());
		}
	}

	FPulseTestServer(const FPulseTestServer&) = delete;
	FPulseTestServer& operator=(const FPulseTestServer&) = delete;

	bool IsReady() const { return bReady; }
	// The server text for the layer's "AudioPulseServer" setting.
	std::string ServerText() const { return "unix:" + Socket; }

	// Runs pactl with Arguments against this server; its exit status. Output to OutText when given.
	int Pactl(const std::string& Arguments, std::string* OutText = nullptr) const
	{
		const std::string Command = "PULSE_SERVER='" + ServerText() + "' pactl " + Arguments + " 2>/dev/null";
		FILE* Pipe = popen(Command.c_str(), "r");
		if (Pipe == nullptr)
		{
			return -1;
		}
		char Buffer[256];
		std::string Text;
		while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr)
		{
			Text += Buffer;
		}
		const int Status = pclose(Pipe);
		if (OutText != nullptr)
		{
			*OutText = Text;
		}
		return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
	}

private:
	std::string Directory;
	std::string Socket;
	pid_t Pid = -1;
	bool bReady = false;
};

// The layer chooses its backend when the first audio object needs one: these settings name the
// backend ("Pulse", "Auto", ...) and the server for that moment, and the process's own
// configuration comes back when the object goes (the chosen backend stays while it is held).
class FScopedAudioSettings
{
public:
	FScopedAudioSettings(const std::string& Backend, const std::string& Server)
		: Saved(GConfig)
		, SavedName(GSdkIniName)
	{
		GConfig = new FConfigCache();
		GSdkIniName = u"SDK.ini";
		FString Text;
		Text += u"[";
		Text += AudioDeviceSettingsSection;
		// The settings are ASCII.
		for (const char Unit : "]\nAudioDeviceBackend=" + Backend + "\nAudioPulseServer=" + Server + "\n")
		{
			Text.AppendChar(static_cast<TCHAR>(Unit));
		}
		GConfig->Add(GSdkIniName).ProcessInputText(Text);
	}
	~FScopedAudioSettings()
	{
		delete GConfig;
		GConfig = Saved;
		GSdkIniName = SavedName;
	}
	FScopedAudioSettings(const FScopedAudioSettings&) = delete;
	FScopedAudioSettings& operator=(const FScopedAudioSettings&) = delete;

private:
	FConfigCache* Saved;
	FString SavedName;
};
} // namespace AudioDeviceTest
