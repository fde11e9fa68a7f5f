// The Go net/http peer for the server benchmark: the same two routes, doing the same work
// (the configuration route reads and parses the YAML file on every request), plus a large
// asset and a schematic endpoint for the download measurement.
package main

import (
	"encoding/json"
	"io"
	"net/http"
	"os"
	"strconv"
	"strings"

	"gopkg.in/yaml.v3"
)

type Config struct {
	Ostracloud struct {
		Repository      string   `yaml:"repository" json:"repository"`
		CurrentPhase    string   `yaml:"currentPhase" json:"currentPhase"`
		CompletedPhases []string `yaml:"completedPhases" json:"completedPhases"`
	} `yaml:"ostracloud" json:"ostracloud"`
	Server struct {
		Port int    `yaml:"port" json:"port"`
		Host string `yaml:"host" json:"host"`
	} `yaml:"server" json:"server"`
	Cloud struct {
		Domain         string `yaml:"domain" json:"domain"`
		InternalDomain string `yaml:"internalDomain" json:"internalDomain"`
		DNS            struct{ IP string `yaml:"ip" json:"ip"` } `yaml:"dns" json:"dns"`
		Router         struct{ IP string `yaml:"ip" json:"ip"` } `yaml:"router" json:"router"`
		DHCPRange      string `yaml:"dhcpRange" json:"dhcpRange"`
		Dnsmasq        struct{ Interface string `yaml:"interface" json:"interface"` } `yaml:"dnsmasq" json:"dnsmasq"`
	} `yaml:"cloud" json:"cloud"`
	Cluster struct {
		EndpointIP string `yaml:"endpointIp" json:"endpointIp"`
		Nodes      struct {
			Talos struct{ Version string `yaml:"version" json:"version"` } `yaml:"talos" json:"talos"`
		} `yaml:"nodes" json:"nodes"`
	} `yaml:"cluster" json:"cluster"`
}

type zeros struct{}

func (zeros) Read(p []byte) (int, error) { return len(p), nil }

func main() {
	addr, configPath := os.Args[1], os.Args[2]
	http.HandleFunc("/api/v1/health", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		json.NewEncoder(w).Encode(map[string]string{"service": "ostra-cloud-central", "status": "healthy"})
	})
	http.HandleFunc("/api/v1/config", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		data, err := os.ReadFile(configPath)
		var c Config
		if err == nil {
			err = yaml.Unmarshal(data, &c)
		}
		if err != nil {
			http.Error(w, err.Error(), 500)
			return
		}
		json.NewEncoder(w).Encode(map[string]interface{}{"config": c, "configured": true})
	})
	http.HandleFunc("/schematics", func(w http.ResponseWriter, r *http.Request) {
		w.Write([]byte(`{"id":"bench"}`))
	})
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		size := int64(1 << 10)
		if strings.HasSuffix(r.URL.Path, "/kernel-amd64") {
			size = 1 << 30
		}
		w.Header().Set("Content-Length", strconv.FormatInt(size, 10))
		io.CopyN(w, zeros{}, size)
	})
	http.ListenAndServe(addr, nil)
}
