// The TLS certificate the benchmarks' loopback servers (wss, https) present: self-signed for
// 127.0.0.1 and its own CA, so that a client trusts it by naming its file as the CA file.
#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

// A self-signed certificate for 127.0.0.1 (also its own CA), made once per run with openssl; the
// paths are empty when it could not be made.
struct FBenchCertificate
{
	std::string Certificate;
	std::string Key;

	static const FBenchCertificate& Get()
	{
		static const FBenchCertificate Made = [] {
			char Directory[] = "/tmp/qnv-bench-cert-XXXXXX";
			FBenchCertificate Result;
			if (mkdtemp(Directory) == nullptr)
			{
				return Result;
			}
			Result.Certificate = std::string(Directory) + "/cert.pem";
			Result.Key = std::string(Directory) + "/key.pem";
			const std::string Command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
										" -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE -keyout "
				+ Result.Key + " -out " + Result.Certificate + " >/dev/null 2>&1";
			if (std::system(Command.c_str()) != 0)
			{
				Result.Certificate.clear();
			}
			return Result;
		}();
		return Made;
	}
};
