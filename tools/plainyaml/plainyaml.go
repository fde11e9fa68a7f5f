// Package plainyaml reads YAML into the plain values the store works with: maps whose keys
// are all text become map[string]interface{}, other maps map[interface{}]interface{}, and
// scalars that look like timestamps stay text (the store never turns them into times).
package plainyaml

import "gopkg.in/yaml.v3"

// Decode reads the first document of src; an empty document is nil.
func Decode(src []byte) (interface{}, error) {
	var doc yaml.Node
	if err := yaml.Unmarshal(src, &doc); err != nil {
		return nil, err
	}
	if len(doc.Content) == 0 {
		return nil, nil
	}
	return value(doc.Content[0])
}

func value(n *yaml.Node) (interface{}, error) {
	switch n.Kind {
	case yaml.AliasNode:
		return value(n.Alias)
	case yaml.ScalarNode:
		if n.ShortTag() == "!!timestamp" {
			return n.Value, nil
		}
		var v interface{}
		err := n.Decode(&v)
		return v, err
	case yaml.SequenceNode:
		list := make([]interface{}, 0, len(n.Content))
		for _, item := range n.Content {
			v, err := value(item)
			if err != nil {
				return nil, err
			}
			list = append(list, v)
		}
		return list, nil
	case yaml.MappingNode:
		return mapping(n)
	}
	return nil, nil
}

func mapping(n *yaml.Node) (interface{}, error) {
	type pair struct{ k, v interface{} }
	pairs := make([]pair, 0, len(n.Content)/2)
	textKeys := true
	for i := 0; i+1 < len(n.Content); i += 2 {
		k, err := value(n.Content[i])
		if err != nil {
			return nil, err
		}
		v, err := value(n.Content[i+1])
		if err != nil {
			return nil, err
		}
		if _, ok := k.(string); !ok {
			textKeys = false
		}
		pairs = append(pairs, pair{k, v})
	}
	if textKeys {
		m := make(map[string]interface{}, len(pairs))
		for _, p := range pairs {
			m[p.k.(string)] = p.v
		}
		return m, nil
	}
	m := make(map[interface{}]interface{}, len(pairs))
	for _, p := range pairs {
		m[p.k] = p.v
	}
	return m, nil
}
